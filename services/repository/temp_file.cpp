#include "services/repository/temp_file.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <random>

namespace services::repository {

using cornice::Error;
using cornice::Result;

namespace {

// Temporary names only need to be unlikely to clash (the file is created with O_EXCL, and a
// clash is retried): one generator per thread, seeded once, saves asking the system for
// randomness for every file.
std::string RandomSuffix() {
    static constexpr char kDigits[] = "0123456789abcdef";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uint64_t v = generator();
    std::string s;
    for (int i = 0; i < 16; ++i) {
        s += kDigits[v & 0xF];
        v >>= 4;
    }
    return s;
}

std::string TempNameFor(const std::string& targetName) {
    return "." + targetName + ".tmp-" + RandomSuffix();
}

// A name clash with another temporary file is only possible by chance; a few attempts settle it.
constexpr int kNameAttempts = 8;

}  // namespace

Result<TempFile> TempFile::CreateFor(FilePlace target) {
    Result<int> fd = Error("");
    std::string name;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        name = TempNameFor(target.name);
        fd = target.dir->CreateNewFile(name, 0666);
        if (fd || !fd.error().Is(kErrExists)) break;
    }
    if (!fd) return fd.error();
    return TempFile(*fd, std::move(target), std::move(name));
}

Result<TempFile> TempFile::CreateForMissing(FilePlace target) {
    Result<std::optional<int>> unnamed = target.dir->CreateUnnamedFile(0666);
    if (!unnamed) return unnamed.error();
    Result<TempFile> file = *unnamed ? Result<TempFile>(TempFile(**unnamed, std::move(target), ""))
                                     : CreateFor(std::move(target));
    if (!file) return file;
    file->unnamed_ = unnamed->has_value();
    file->lookUpMode_ = false;
    return file;
}

Result<TempFile> TempFile::CreateFor(const std::string& targetPath) {
    Result<FilePlace> place = PlaceAt(targetPath);
    if (!place) return place.error();
    return CreateFor(std::move(*place));
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(other.fd_),
      target_(std::move(other.target_)),
      tempName_(std::move(other.tempName_)),
      mode_(other.mode_),
      lookUpMode_(other.lookUpMode_),
      unnamed_(other.unnamed_) {
    other.fd_ = -1;
    other.tempName_.clear();
}

TempFile::~TempFile() {
    Discard();
}

void TempFile::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tempName_.empty()) (void)target_.dir->RemoveFile(tempName_);
    tempName_.clear();
}

Result<void> TempFile::Write(std::string_view data) {
    while (!data.empty()) {
#ifdef _WIN32
        // The C runtime's write takes an unsigned int count.
        const auto chunk = static_cast<unsigned>(std::min<std::size_t>(data.size(), 1u << 30));
        const int n = ::_write(fd_, data.data(), chunk);
#else
        const ssize_t n = ::write(fd_, data.data(), data.size());
#endif
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrnoError("write", path(), errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return cornice::Ok();
}

Result<void> TempFile::Commit(bool syncToDisk) {
    auto fail = [this](const char* op, int err) {
        Error e = ErrnoError(op, path(), err);
        Discard();
        return e;
    };
#ifdef _WIN32
    // Windows files have no permission bits to carry over.
    if (syncToDisk && ::_commit(fd_) != 0) return fail("sync", errno);
#else
    if (!mode_ && lookUpMode_) mode_ = target_.dir->FileMode(target_.name);
    if (mode_ && ::fchmod(fd_, *mode_) != 0) return fail("chmod", errno);
    if (syncToDisk && ::fsync(fd_) != 0) return fail("sync", errno);
#endif
    return unnamed_ ? LinkIntoPlace() : RenameIntoPlace();
}

Result<void> TempFile::RenameIntoPlace() {
    const int rc = ::close(fd_);
    fd_ = -1;
    // A failed close can mean lost data (NFS, full disk): do not publish the file.
    if (rc != 0) {
        const int err = errno;
        Error e = ErrnoError("close", path(), err);
        Discard();
        return e;
    }
    if (Result<void> renamed = target_.dir->Rename(tempName_, *target_.dir, target_.name);
        !renamed) {
        Discard();
        return renamed;
    }
    tempName_.clear();
    return cornice::Ok();
}

// A file without a name can only be reached through its descriptor: it is linked while still
// open, then closed.
Result<void> TempFile::LinkIntoPlace() {
    const DirHandle& dir = *target_.dir;
    Result<void> linked = dir.LinkUnnamedFile(fd_, target_.name);
    // Something took the place meanwhile: the file replaces it, as a renamed one would.
    for (int attempt = 0; !linked && linked.error().Is(kErrExists) && attempt < kNameAttempts;
         ++attempt) {
        const std::string name = TempNameFor(target_.name);
        linked = dir.LinkUnnamedFile(fd_, name);
        if (!linked) continue;
        linked = dir.Rename(name, dir, target_.name);
        if (!linked) (void)dir.RemoveFile(name);
        break;
    }
    if (!linked) {
        Discard();
        return linked;
    }
    const int rc = ::close(fd_);
    fd_ = -1;
    // As for a renamed file, a failed close keeps the file from being published.
    if (rc != 0) {
        const int err = errno;
        Error e = ErrnoError("close", path(), err);
        (void)dir.RemoveFile(target_.name);
        return e;
    }
    return cornice::Ok();
}

}  // namespace services::repository
