#include "cornice/platform/owner_only_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cornice/core/hex.h"
#include "cornice/platform/secure_random.h"
#include "cornice/platform/system_error.h"
#include "cornice/platform/utf8_path.h"

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>

#include "cornice/platform/wide_string.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cornice::platform {

namespace {

// The hidden temporary name beside path that the new content is written to first.
std::string temporaryNameFor(const std::string& path, std::string_view suffix) {
    std::filesystem::path target = PathFromUTF8(path);
    std::string name = "." + PathToUTF8(target.filename()) + ".tmp-" + std::string(suffix);
    return PathToUTF8(target.parent_path() / PathFromUTF8(name));
}

}  // namespace

#ifdef _WIN32

namespace {

// Closes a handle on every path.
class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) CloseHandle(h_);
    }
    HANDLE get() const { return h_; }
    // Closes now (once) and reports whether the close succeeded.
    bool Close() {
        if (h_ == INVALID_HANDLE_VALUE || h_ == nullptr) return true;
        BOOL ok = CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

  private:
    HANDLE h_;
};

// The current user's security identifier in its string form ("S-1-5-21-...").
Result<std::wstring> currentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return WindowsError("open", "process token", GetLastError());
    }
    Handle closeToken(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        return WindowsError("query", "process token", GetLastError());
    }
    auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &text)) {
        return WindowsError("convert", "user SID", GetLastError());
    }
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

// A security descriptor whose access list is protected from the folder's inherited entries
// and allows the user full access and nobody else anything.
class OwnerOnlyDescriptor {
  public:
    static Result<OwnerOnlyDescriptor> New() {
        auto sid = currentUserSid();
        if (!sid) return sid.error();
        std::wstring sddl = L"D:P(A;;FA;;;" + *sid + L")";
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &descriptor, nullptr)) {
            return WindowsError("build", "security descriptor", GetLastError());
        }
        return OwnerOnlyDescriptor(descriptor);
    }
    OwnerOnlyDescriptor(OwnerOnlyDescriptor&& other) noexcept
        : descriptor_(std::exchange(other.descriptor_, nullptr)) {}
    OwnerOnlyDescriptor(const OwnerOnlyDescriptor&) = delete;
    OwnerOnlyDescriptor& operator=(const OwnerOnlyDescriptor&) = delete;
    ~OwnerOnlyDescriptor() {
        if (descriptor_ != nullptr) LocalFree(descriptor_);
    }
    SECURITY_ATTRIBUTES Attributes() const {
        SECURITY_ATTRIBUTES attributes{};
        attributes.nLength = sizeof(attributes);
        attributes.lpSecurityDescriptor = descriptor_;
        attributes.bInheritHandle = FALSE;
        return attributes;
    }

  private:
    explicit OwnerOnlyDescriptor(PSECURITY_DESCRIPTOR descriptor) : descriptor_(descriptor) {}
    PSECURITY_DESCRIPTOR descriptor_;
};

Result<std::string> randomSuffix() {
    unsigned char bytes[6];
    if (auto r = FillRandom(bytes, sizeof bytes); !r) return r.error();
    return HexLower(bytes, sizeof bytes);
}

Result<void> writeAll(HANDLE file, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!WriteFile(file, data.data(), chunk, &written, nullptr)) {
            return WindowsError("write", path, GetLastError());
        }
        data.remove_prefix(written);
    }
    return Ok();
}

// Renames the open file over to with POSIX semantics (Windows 10 and later): the name moves at
// once even while readers hold the old file open, as on POSIX.
bool renameOpenFile(HANDLE file, const std::wstring& to) {
    std::string buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t), '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, to.data(), to.size() * sizeof(wchar_t));
    // FileRenameInfoEx, which MinGW's headers declare only for a newer _WIN32_WINNT form.
    constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    return SetFileInformationByHandle(file, kFileRenameInfoEx, info,
                                      static_cast<DWORD>(buffer.size()));
}

// Renames from over to where POSIX semantics are missing (older Windows, Wine). Windows then
// refuses to replace a file that another handle holds open, and readers hold the file only for
// a moment: the rename is tried again for about a second.
bool renameOver(const std::wstring& from, const std::wstring& to, DWORD& err) {
    constexpr int kAttempts = 20;
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        err = GetLastError();
        bool busy = err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION;
        if (!busy || attempt == kAttempts) return false;
        Sleep(50);
    }
}

}  // namespace

Result<void> ReplaceWithOwnerOnlyFile(const std::string& path, std::string_view data) {
    auto descriptor = OwnerOnlyDescriptor::New();
    if (!descriptor) return descriptor.error();
    auto suffix = randomSuffix();
    if (!suffix) return suffix.error();
    const std::string tmp = temporaryNameFor(path, *suffix);
    const std::wstring wideTmp = Widen(tmp);

    SECURITY_ATTRIBUTES attributes = descriptor->Attributes();
    Handle file(CreateFileW(wideTmp.c_str(), GENERIC_WRITE | DELETE, 0, &attributes, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return WindowsError("open", tmp, GetLastError());
    auto fail = [&](Error e) -> Result<void> {
        file.Close();
        DeleteFileW(wideTmp.c_str());
        return e;
    };
    if (auto w = writeAll(file.get(), data, tmp); !w) return fail(w.error());
    if (!FlushFileBuffers(file.get())) return fail(WindowsError("sync", tmp, GetLastError()));
    const std::wstring widePath = Widen(path);
    if (renameOpenFile(file.get(), widePath)) {
        if (!file.Close()) return WindowsError("close", path, GetLastError());
        return Ok();
    }
    if (!file.Close()) return fail(WindowsError("close", tmp, GetLastError()));
    if (DWORD err = 0; !renameOver(wideTmp, widePath, err)) {
        return fail(WindowsError("rename", tmp + " " + path, err));
    }
    return Ok();
}

#else

namespace {

// Closes the descriptor on every path.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the error of the close.
    int Close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
};

Result<void> writeAll(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrnoError("write", path, errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return Ok();
}

}  // namespace

Result<void> ReplaceWithOwnerOnlyFile(const std::string& path, std::string_view data) {
    std::string tmp = temporaryNameFor(path, "XXXXXX");
    // mkstemp creates the file with mode 0600 whatever the process's mask.
    FileDescriptor fd(::mkstemp(tmp.data()));
    if (fd.get() < 0) return ErrnoError("open", tmp, errno);
    auto fail = [&](Error e) -> Result<void> {
        ::unlink(tmp.c_str());
        return e;
    };
    if (::fchmod(fd.get(), 0600) != 0) return fail(ErrnoError("chmod", tmp, errno));
    if (auto w = writeAll(fd.get(), data, tmp); !w) return fail(w.error());
    if (::fsync(fd.get()) != 0) return fail(ErrnoError("sync", tmp, errno));
    if (fd.Close() != 0) return fail(ErrnoError("close", tmp, errno));
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        return fail(ErrnoError("rename", tmp + " " + path, errno));
    }
    return Ok();
}

#endif

}  // namespace cornice::platform
