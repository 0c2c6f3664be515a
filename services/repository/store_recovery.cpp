#include "services/repository/store_recovery.h"

#ifdef _WIN32
#include <windows.h>
#include <winternl.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "cornice/core/hex.h"
#include "cornice/platform/system_error.h"
#include "cornice/platform/utf8_path.h"
#include "services/repository/file_utils.h"
#include "services/repository/metadata_file.h"
#include "services/repository/paths.h"

namespace services::repository {

namespace fs = std::filesystem;
using cornice::Error;
using cornice::Result;

namespace {

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(cornice::platform::PathFromUTF8(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

#ifdef _WIN32
// The moment the system started (100 ns units), as the kernel keeps it. A change of the clock
// moves it, which only costs one needless check of the store; two starts never share it.
std::string ReadBootId() {
    SYSTEM_TIMEOFDAY_INFORMATION info{};
    ULONG length = 0;
    const NTSTATUS status =
        NtQuerySystemInformation(SystemTimeOfDayInformation, &info, sizeof info, &length);
    if (status < 0 || info.BootTime.QuadPart == 0) return {};
    return "started at " + std::to_string(info.BootTime.QuadPart);
}
#else
std::string ReadBootId() {
    std::string id = ReadSmallFile("/proc/sys/kernel/random/boot_id");
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id;
}
#endif

// Identifies this start of the system; empty where the system does not tell (then every record
// found is taken for one of another start). Read once: it cannot change while the program runs.
const std::string& CurrentBoot() {
    static const std::string boot = [] {
        std::string id = ReadBootId();
        return id.empty() ? std::string() : "boot " + id + "\n";
    }();
    return boot;
}

std::string RecordPath(const Repo& repo) {
    return JoinPath({repo.metadataDir(), kStoreUnsyncedFileName});
}

// Flushes the folder's list of names, so that a file renamed into it stays there (Windows
// flushes a rename with the file system's journal).
Result<void> SyncFolder(const std::string& dir) {
#ifdef _WIN32
    (void)dir;
    return cornice::Ok();
#else
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return cornice::platform::ErrnoError("open", dir, errno);
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return cornice::platform::ErrnoError("sync", dir, err);
    return cornice::Ok();
#endif
}

}  // namespace

Result<void> NoteStoreWrites(const Repo& repo) {
    const std::string record = RecordPath(repo);
    const std::string& boot = CurrentBoot();
    if (!boot.empty() && ReadSmallFile(record) == boot) return cornice::Ok();
    if (auto written = WriteFileAtomically(record, boot); !written) return written;
    return SyncFolder(repo.metadataDir());
}

Result<void> RecoverStoreAfterRestart(const Repo& repo) {
    const std::string record = RecordPath(repo);
    std::error_code ec;
    if (!fs::exists(cornice::platform::PathFromUTF8(record), ec)) return cornice::Ok();
    const std::string& boot = CurrentBoot();
    if (!boot.empty() && ReadSmallFile(record) == boot) return cornice::Ok();

    using cornice::platform::PathFromUTF8;
    using cornice::platform::PathToUTF8;
    for (fs::directory_iterator it(PathFromUTF8(repo.contentDir()), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = PathToUTF8(it->path().filename());
        if (!cornice::IsLowerHexSha256(name)) continue;
        const std::string entry = PathToUTF8(it->path());
        Result<FileSha256> hash = getFileHash(entry);
        if (hash && *hash == name) continue;
        std::error_code removeEc;
        fs::remove(it->path(), removeEc);
        if (removeEc) return Error("remove " + entry + ": " + removeEc.message());
    }
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return Error("list " + repo.contentDir() + ": " + ec.message());
    }
    fs::remove(cornice::platform::PathFromUTF8(record), ec);
    return cornice::Ok();
}

}  // namespace services::repository
