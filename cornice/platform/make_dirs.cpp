/*
 * Creates a folder by recursion from the end of the path upwards: an existing folder ends the
 * climb, and the missing ones are then made from the top down as the calls return. For a/b/c with
 * only a present, the call for a succeeds at once, then b is made, then c. The first error stops
 * the work, and folders made before it stay.
 */
#include "cornice/platform/make_dirs.h"

#include <cerrno>
#include <filesystem>

#include "cornice/platform/system_error.h"
#include "cornice/platform/utf8_path.h"

#ifdef _WIN32
#include <windows.h>

#include "cornice/platform/wide_string.h"
#else
#include <sys/stat.h>
#endif

namespace cornice::platform {

namespace {

std::string parentOf(const std::string& path) {
    std::filesystem::path p = PathFromUTF8(path);
    std::filesystem::path parent = p.parent_path();
    // An empty result ends the recursion: a bare relative name has no parent, and a root is its
    // own parent, which would recurse forever.
    if (parent.empty() || parent == p) return {};
    return PathToUTF8(parent);
}

#ifdef _WIN32

enum class Kind { Missing, Folder, Other };

Kind kindOf(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // Any failed query counts as missing, so the create call that follows reports the real reason.
    if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder : Kind::Other;
}

#endif

}  // namespace

#ifdef _WIN32

Result<void> MakeDirs(const std::string& path) {
    std::wstring wide = Widen(path);
    switch (kindOf(wide)) {
        case Kind::Folder: return Ok();
        case Kind::Other: return WindowsError("mkdir", path, ERROR_DIRECTORY);
        case Kind::Missing: break;
    }
    if (std::string parent = parentOf(path); !parent.empty()) {
        if (auto made = MakeDirs(parent); !made) return made;
    }
    if (!CreateDirectoryW(wide.c_str(), nullptr)) {
        // Saved first, because kindOf can overwrite the last error.
        DWORD err = GetLastError();
        // Made by someone else in the meantime.
        if (kindOf(wide) == Kind::Folder) return Ok();
        return WindowsError("mkdir", path, err);
    }
    return Ok();
}

#else

Result<void> MakeDirs(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Ok();
        return ErrnoError("mkdir", path, ENOTDIR);
    }
    if (std::string parent = parentOf(path); !parent.empty()) {
        if (auto made = MakeDirs(parent); !made) return made;
    }
    if (::mkdir(path.c_str(), 0755) != 0) {
        // Saved before stat can overwrite errno. A trailing slash also leads here: the parent of
        // a/b/ is a/b, which the recursion has just made, so mkdir fails and stat finds the
        // folder.
        int err = errno;
        // Made by someone else in the meantime.
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
        return ErrnoError("mkdir", path, err);
    }
    return Ok();
}

#endif

}  // namespace cornice::platform
