#include "services/appconfig/token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "services/appconfig/config_folder.h"

namespace services::appconfig {

namespace {

constexpr std::string_view kTokenFileName = "token";

cornice::Error OSError(std::string_view op, const std::string& path, int err) {
    return cornice::Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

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

cornice::Result<std::string> ReadWholeFile(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        int err = errno;
        if (err == ENOENT) {
            return cornice::Error("no token found, you need to login first", kNoTokenTag);
        }
        return OSError("open", path, err);
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return OSError("read", path, errno);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

cornice::Result<void> WriteAll(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return OSError("write", path, errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return cornice::Ok();
}

// Writes data to a new file with mode 0600 beside path and renames it over path.
cornice::Result<void> ReplaceFile(const std::string& path, std::string_view data) {
    std::filesystem::path target(path);
    std::string tmpl =
        (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    // mkstemp creates the file with mode 0600 whatever the process's mask.
    FileDescriptor fd(::mkstemp(tmpl.data()));
    if (fd.get() < 0) return OSError("open", tmpl, errno);
    auto fail = [&](cornice::Error e) -> cornice::Result<void> {
        ::unlink(tmpl.c_str());
        return e;
    };
    if (::fchmod(fd.get(), 0600) != 0) return fail(OSError("chmod", tmpl, errno));
    if (auto w = WriteAll(fd.get(), data, tmpl); !w) return fail(w.error());
    if (::fsync(fd.get()) != 0) return fail(OSError("sync", tmpl, errno));
    if (fd.Close() != 0) return fail(OSError("close", tmpl, errno));
    if (std::rename(tmpl.c_str(), path.c_str()) != 0) {
        return fail(OSError("rename", tmpl + " " + path, errno));
    }
    return cornice::Ok();
}

}  // namespace

cornice::Result<cornice::idam::Token> ReadTokenFromConfig() {
    auto path = ConfigFilePath(kTokenFileName);
    if (!path) return path.error();
    auto content = ReadWholeFile(*path);
    if (!content) return content.error();
    return cornice::idam::DecodeTokenJSON(*content);
}

cornice::Result<void> WriteTokenToConfig(const cornice::idam::Token& token) {
    auto json = cornice::idam::EncodeTokenJSON(token);
    if (!json) return json.error();
    auto path = ConfigFilePath(kTokenFileName);
    if (!path) return path.error();
    return ReplaceFile(*path, *json);
}

}  // namespace services::appconfig
