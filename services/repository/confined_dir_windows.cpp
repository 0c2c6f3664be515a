// The Windows side of DirHandle: a handle of the folder, and every name opened relative to it
// (NtCreateFile with the folder as root, the system's own twin of openat) without following a
// reparse point, then renamed or deleted through its own handle. A symbolic link or junction is
// a link; other reparse points (files kept in the cloud, deduplicated files) are the ordinary
// files and folders their users see.

#include "services/repository/confined_dir.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <cerrno>
#include <cstring>

#include "cornice/platform/system_error.h"
#include "cornice/platform/wide_string.h"
#include "services/repository/temp_file.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;
using cornice::platform::Widen;

namespace {

constexpr ACCESS_MASK kListAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// Information classes and flags of Windows 10 and later, which MinGW's headers do not declare.
constexpr auto kFileDispositionInformationEx = static_cast<FILE_INFORMATION_CLASS>(64);
constexpr auto kFileRenameInformationEx = static_cast<FILE_INFORMATION_CLASS>(65);
constexpr ULONG kDispositionDelete = 0x1;
constexpr ULONG kDispositionPosixSemantics = 0x2;
constexpr ULONG kDispositionIgnoreReadOnly = 0x10;
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;
constexpr ULONG kRenameIgnoreReadOnly = 0x40;

// The layout of FILE_RENAME_INFORMATION (ReplaceIfExists) and of its Ex form (Flags).
struct RenameInformation {
    ULONG flags;
    HANDLE rootDirectory;
    ULONG fileNameLength;
    WCHAR fileName[1];
};

bool IsNotFound(DWORD err) {
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

bool IsExists(DWORD err) {
    return err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS;
}

// An older system answers these when it lacks an information class.
bool IsUnsupportedClass(NTSTATUS status) {
    const DWORD err = RtlNtStatusToDosError(status);
    return err == ERROR_INVALID_PARAMETER || err == ERROR_INVALID_FUNCTION ||
           err == ERROR_NOT_SUPPORTED || err == ERROR_CALL_NOT_IMPLEMENTED;
}

Error Failure(std::string_view op, const std::string& path, DWORD err) {
    Error e = cornice::platform::WindowsError(op, path, err);
    if (IsExists(err)) return Error(e.message(), kErrExists);
    return e;
}

// A handle closed when dropped.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(Handle&& other) noexcept : h_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            if (h_ != nullptr) CloseHandle(h_);
            h_ = other.release();
        }
        return *this;
    }
    ~Handle() {
        if (h_ != nullptr) CloseHandle(h_);
    }
    HANDLE get() const { return h_; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }

  private:
    HANDLE h_ = nullptr;
};

// A name relative to a folder must be one element: a separator would walk into folders unseen,
// and a colon would name a stream of a file.
bool IsSingleName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("\\/:") == std::string_view::npos;
}

// Opens name in the folder dir without following a reparse point at name. Returns the Windows
// error code, 0 on success.
DWORD OpenRelative(HANDLE dir, std::string_view name, ACCESS_MASK access, ULONG disposition,
                   ULONG options, Handle& out) {
    if (!IsSingleName(name)) return ERROR_INVALID_NAME;
    std::wstring wide = Widen(name);
    UNICODE_STRING text;
    text.Buffer = wide.data();
    text.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    const NTSTATUS status = NtCreateFile(
        &h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
        options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(status)) return RtlNtStatusToDosError(status);
    out = Handle(h);
    return 0;
}

EntryKind KindOf(DWORD attributes, DWORD reparseTag) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparseTag)) {
        return EntryKind::Link;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Folder;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Other;
    return EntryKind::File;
}

// The kind of the open entry h; returns the Windows error code, 0 on success.
DWORD KindOfHandle(HANDLE h, EntryKind& kind) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) {
        return GetLastError();
    }
    kind = KindOf(info.FileAttributes, info.ReparseTag);
    return 0;
}

// Deletes the entry h was opened for (with DELETE access). The name goes at once where the
// system can (Windows 10 and later), as on POSIX, and a read-only file goes too.
DWORD DeleteOpened(HANDLE h) {
    IO_STATUS_BLOCK io{};
    ULONG flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
    NTSTATUS status = NtSetInformationFile(h, &io, &flags, sizeof flags,
                                           kFileDispositionInformationEx);
    if (!NT_SUCCESS(status) && IsUnsupportedClass(status)) {
        BOOLEAN deleteFile = TRUE;
        status = NtSetInformationFile(h, &io, &deleteFile, sizeof deleteFile,
                                      static_cast<FILE_INFORMATION_CLASS>(13));  // Disposition
    }
    return NT_SUCCESS(status) ? 0 : RtlNtStatusToDosError(status);
}

// Renames the entry h was opened for (with DELETE access) to `to` in the folder destDir,
// replacing a file there.
DWORD RenameOpened(HANDLE h, HANDLE destDir, std::string_view to) {
    if (!IsSingleName(to)) return ERROR_INVALID_NAME;
    const std::wstring name = Widen(to);
    std::string buffer(sizeof(RenameInformation) + name.size() * sizeof(wchar_t), '\0');
    auto* info = reinterpret_cast<RenameInformation*>(buffer.data());
    info->rootDirectory = destDir;
    info->fileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    std::memcpy(info->fileName, name.data(), info->fileNameLength);
    IO_STATUS_BLOCK io{};
    // POSIX semantics replace a file that others hold open, as rename does on POSIX.
    info->flags = kRenameReplaceIfExists | kRenamePosixSemantics | kRenameIgnoreReadOnly;
    NTSTATUS status = NtSetInformationFile(h, &io, info, static_cast<ULONG>(buffer.size()),
                                           kFileRenameInformationEx);
    if (!NT_SUCCESS(status) && IsUnsupportedClass(status)) {
        info->flags = TRUE;  // ReplaceIfExists
        status = NtSetInformationFile(h, &io, info, static_cast<ULONG>(buffer.size()),
                                      static_cast<FILE_INFORMATION_CLASS>(10));  // Rename
    }
    return NT_SUCCESS(status) ? 0 : RtlNtStatusToDosError(status);
}

// The full path of the open folder h ("\\?\C:\..."), for the few calls that take a path.
std::wstring FullPathOf(HANDLE h) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n + 1);
    }
}

}  // namespace

Result<DirHandle> DirHandle::Open(const std::string& path) {
    HANDLE h = CreateFileW(Widen(path).c_str(), kListAccess | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return cornice::platform::WindowsError("open", path, GetLastError());
    }
    DirHandle dir(h, path);
    EntryKind kind = EntryKind::Other;
    if (DWORD err = KindOfHandle(h, kind); err != 0) return Failure("open", path, err);
    if (kind != EntryKind::Folder) return ErrnoError("open", path, ENOTDIR);
    return dir;
}

void DirHandle::Close() {
    if (native_ != kClosed) CloseHandle(native_);
    native_ = kClosed;
}

Result<EntryKind> DirHandle::Kind(std::string_view name) const {
    Handle h;
    if (DWORD err = OpenRelative(native_, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, h); err != 0) {
        if (IsNotFound(err)) return EntryKind::Missing;
        return Failure("lstat", PathOf(name), err);
    }
    EntryKind kind = EntryKind::Other;
    if (DWORD err = KindOfHandle(h.get(), kind); err != 0) {
        return Failure("lstat", PathOf(name), err);
    }
    return kind;
}

Result<EntryStatus> DirHandle::Status(std::string_view name) const {
    Handle h;
    if (DWORD err = OpenRelative(native_, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, h); err != 0) {
        return Failure("lstat", PathOf(name), err);
    }
    EntryStatus status;
    if (DWORD err = KindOfHandle(h.get(), status.kind); err != 0) {
        return Failure("lstat", PathOf(name), err);
    }
    if (status.kind == EntryKind::File) {
        Result<FileStamp> stamp = StampOfHandle(h.get(), PathOf(name));
        if (!stamp) return stamp.error();
        status.stamp = *stamp;
    }
    return status;
}

std::optional<unsigned> DirHandle::FileMode(std::string_view) const {
    return std::nullopt;
}

Result<DirHandle> DirHandle::OpenFolder(std::string_view name) const {
    const std::string child = PathOf(name);
    if (name == ".") {
        HANDLE copy = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), native_, GetCurrentProcess(), &copy, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            return Failure("open", child, GetLastError());
        }
        return DirHandle(copy, child);
    }
    Handle h;
    if (DWORD err = OpenRelative(native_, name, kListAccess, FILE_OPEN, 0, h); err != 0) {
        return Failure("open", child, err);
    }
    EntryKind kind = EntryKind::Other;
    if (DWORD err = KindOfHandle(h.get(), kind); err != 0) return Failure("open", child, err);
    if (kind != EntryKind::Folder) return InTheWay(child, kind);
    return DirHandle(h.release(), child);
}

Result<void> DirHandle::MakeFolder(std::string_view name) const {
    Handle h;
    if (DWORD err = OpenRelative(native_, name, kListAccess, FILE_CREATE, FILE_DIRECTORY_FILE, h);
        err != 0) {
        return Failure("mkdir", PathOf(name), err);
    }
    return cornice::Ok();
}

Result<int> DirHandle::CreateNewFile(std::string_view name, unsigned) const {
    Handle h;
    if (DWORD err = OpenRelative(native_, name, GENERIC_READ | GENERIC_WRITE, FILE_CREATE,
                                 FILE_NON_DIRECTORY_FILE, h);
        err != 0) {
        return Failure("open", PathOf(name), err);
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h.get()), _O_BINARY);
    if (fd < 0) return ErrnoError("open", PathOf(name), errno);
    h.release();  // the descriptor owns it now
    return fd;
}

// Windows has no files without names: new files are written under a temporary name.
Result<std::optional<int>> DirHandle::CreateUnnamedFile(unsigned) const {
    return std::optional<int>();
}

Result<void> DirHandle::LinkUnnamedFile(int, std::string_view name) const {
    return Error("link " + PathOf(name) + ": unnamed files are not supported here");
}

Result<void> DirHandle::Rename(std::string_view from, const DirHandle& dest,
                               std::string_view to) const {
    Handle h;
    DWORD err = OpenRelative(native_, from, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0, h);
    if (err == 0) err = RenameOpened(h.get(), dest.native_, to);
    if (err != 0) return Failure("rename " + PathOf(from) + " to", dest.PathOf(to), err);
    return cornice::Ok();
}

Result<void> DirHandle::MakeLink(std::string_view name, const std::string& target) const {
    const std::string link = PathOf(name);
    if (!IsSingleName(name)) return Failure("symlink " + target, link, ERROR_INVALID_NAME);
    const std::wstring folder = FullPathOf(native_);
    if (folder.empty()) return Failure("symlink " + target, link, GetLastError());
    const std::wstring linkPath = folder + L"\\" + Widen(name);
    const std::wstring targetPath = Widen(target);
    // Without developer mode only administrators may make links; the flag that lets others
    // try is refused as unknown by systems older than Windows 10 1703.
    DWORD flags = SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    BOOL made = CreateSymbolicLinkW(linkPath.c_str(), targetPath.c_str(), flags);
    if (!made && GetLastError() == ERROR_INVALID_PARAMETER) {
        made = CreateSymbolicLinkW(linkPath.c_str(), targetPath.c_str(),
                                   SYMBOLIC_LINK_FLAG_DIRECTORY);
    }
    if (!made) return Failure("symlink " + target, link, GetLastError());
    // Some systems (Wine among them) report success without making anything: a dependency
    // would silently be missing.
    Result<EntryKind> kind = Kind(name);
    if (!kind) return kind.error();
    if (*kind == EntryKind::Missing) {
        return Error("symlink " + target + " " + link +
                     ": the system reported the link made, but there is none");
    }
    return cornice::Ok();
}

Result<void> DirHandle::RemoveFile(std::string_view name) const {
    Handle h;
    DWORD err = OpenRelative(native_, name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0, h);
    if (IsNotFound(err)) return cornice::Ok();
    EntryKind kind = EntryKind::Other;
    if (err == 0) err = KindOfHandle(h.get(), kind);
    if (err == 0 && kind == EntryKind::Folder) return ErrnoError("remove", PathOf(name), EISDIR);
    if (err == 0) err = DeleteOpened(h.get());
    if (err != 0) return Failure("remove", PathOf(name), err);
    return cornice::Ok();
}

Result<void> DirHandle::RemoveFolder(std::string_view name) const {
    Handle h;
    DWORD err = OpenRelative(native_, name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0, h);
    EntryKind kind = EntryKind::Other;
    if (err == 0) err = KindOfHandle(h.get(), kind);
    if (err == 0 && kind != EntryKind::Folder) return ErrnoError("remove", PathOf(name), ENOTDIR);
    if (err == 0) err = DeleteOpened(h.get());
    if (err != 0) return Failure("remove", PathOf(name), err);
    return cornice::Ok();
}

Result<std::vector<std::string>> DirHandle::List() const {
    std::vector<std::string> names;
    // Entries are 8-byte aligned records chained by their offsets.
    std::vector<std::uint64_t> buffer(8 * 1024);
    const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
    for (bool first = true;; first = false) {
        if (!GetFileInformationByHandleEx(
                native_, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                buffer.data(), bytes)) {
            const DWORD err = GetLastError();
            if (err == ERROR_NO_MORE_FILES) return names;
            return Failure("readdir", path_, err);
        }
        const char* at = reinterpret_cast<const char*>(buffer.data());
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            std::wstring_view n(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (n != L"." && n != L"..") names.push_back(cornice::platform::Narrow(n));
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
}

// Windows listings carry attributes, not the kinds this walk distinguishes (a link is a
// reparse point of one of several sorts): each entry is looked at on its own.
Result<std::vector<ListedEntry>> DirHandle::ListEntries() const {
    Result<std::vector<std::string>> names = List();
    if (!names) return names.error();
    std::vector<ListedEntry> entries;
    entries.reserve(names->size());
    for (std::string& name : *names) entries.push_back({std::move(name), std::nullopt});
    return entries;
}

Result<std::optional<std::vector<ListedEntry>>> DirHandle::ListEntriesUpTo(
    std::size_t limit) const {
    Result<std::vector<ListedEntry>> entries = ListEntries();
    if (!entries) return entries.error();
    if (entries->size() > limit) return std::optional<std::vector<ListedEntry>>();
    return std::optional<std::vector<ListedEntry>>(std::move(*entries));
}

}  // namespace services::repository
