/*
 * Copies working files into a new folder per update inside the metadata folder, lists those
 * copies, and copies one back. Each update folder repeats the paths of the working tree, so the
 * same lookup by key serves both sides. Putting a version back goes through the saving step first
 * when the working file differs, so it can itself create a new update folder. Files are reached
 * through open folder handles, and the copying is left to copyFileContent.
 */
#include "services/repository/saved_versions.h"

#include <algorithm>
#include <ctime>

#include "cornice/core/quoting.h"
#include "services/repository/file_utils.h"
#include "services/repository/paths.h"
#include "services/repository/working_copy_lock.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

namespace {

// Fields of fixed width, largest unit first, make stamps of different seconds compare as text in
// the order of time.
std::string UtcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    ::gmtime_s(&utc, &now);
#else
    ::gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// Makes a new folder for this update's saved versions and returns its id.
Result<std::string> MakeUpdateFolder(const DirHandle& saved) {
    const std::string stamp = UtcStamp();
    // Making the folder is itself the test for a free id, so two updates cannot end up with the
    // same one. If "20260316T154512Z" exists, "20260316T154512Z-2" is tried next, up to "-1000";
    // an error other than kErrExists ends the search at once.
    for (int n = 1;; ++n) {
        std::string id = n == 1 ? stamp : stamp + "-" + std::to_string(n);
        Result<void> made = saved.MakeFolder(id);
        if (made) return id;
        if (!made.error().Is(kErrExists) || n >= 1000) return made.error();
    }
}

// Without make the disk stays as it is, and callers see a folder that was never made as
// kErrNotFound.
Result<DirHandle> OpenSavedFolder(const Repo& repo, bool make) {
    Result<DirHandle> metadata = DirHandle::Open(repo.metadataDir());
    if (!metadata) return metadata.error();
    return make ? metadata->OpenOrMakeFolder(kSavedDirName) : metadata->OpenFolder(kSavedDirName);
}

// The regular working file of key, or none when something else (or nothing) is there.
std::optional<FilePlace> WorkingFile(const DirHandle& root, const FileKey& key) {
    // Folders are not made here, so asking about a key leaves the tree unchanged. A missing parent
    // folder is an error of PlaceBeneath and counts as no file.
    Result<FilePlace> place = PlaceBeneath(root, FileRelPath(key), /*makeFolders=*/false);
    if (!place) return std::nullopt;
    Result<EntryKind> kind = place->dir->Kind(place->name);
    if (!kind || *kind != EntryKind::File) return std::nullopt;
    return std::move(*place);
}

// Appends every file under dir (whose path relative to the update folder is rel) to out.
Result<void> CollectFiles(const DirHandle& dir, const std::string& id, const std::string& rel,
                          std::vector<SavedVersion>& out) {
    Result<std::vector<std::string>> names = dir.List();
    if (!names) return names.error();
    // Sorted here so that the listing does not depend on the order in which List gives the names.
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
        const std::string childRel = rel.empty() ? name : JoinPath({rel, name});
        Result<EntryKind> kind = dir.Kind(name);
        if (!kind) return kind.error();
        if (*kind == EntryKind::File) {
            // The path below the update folder is the key without its leading "/": rel "textures"
            // and name "wood.png" give "/textures/wood.png". Entries that are neither file nor
            // folder are left out.
            out.push_back({id, "/" + childRel, dir.PathOf(name)});
        } else if (*kind == EntryKind::Folder) {
            Result<DirHandle> child = dir.OpenFolder(name);
            if (!child) return child.error();
            if (Result<void> r = CollectFiles(*child, id, childRel, out); !r) return r;
        }
    }
    return cornice::Ok();
}

}  // namespace

Result<std::vector<SavedVersion>> saveLocalVersions(const Repo& repo, const DirHandle& root,
                                                    const std::vector<FileKey>& keys) {
    std::vector<SavedVersion> saved;
    std::vector<std::pair<FileKey, FilePlace>> files;
    // All keys are checked and looked up before anything is written, so one refused key fails the
    // call with no folder made.
    for (const FileKey& key : keys) {
        if (Result<void> checked = repo.CheckFileKey(key); !checked) return checked.error();
        if (std::optional<FilePlace> file = WorkingFile(root, key)) {
            files.emplace_back(key, std::move(*file));
        }
    }
    // Returning here keeps an update with nothing to save from leaving an empty folder.
    if (files.empty()) return saved;

    Result<DirHandle> savedDir = OpenSavedFolder(repo, /*make=*/true);
    if (!savedDir) return savedDir.error();
    Result<std::string> id = MakeUpdateFolder(*savedDir);
    if (!id) return id.error();
    Result<DirHandle> updateDir = savedDir->OpenFolder(*id);
    if (!updateDir) return updateDir.error();

    for (const auto& [key, file] : files) {
        Result<FilePlace> dst = PlaceBeneath(*updateDir, FileRelPath(key), /*makeFolders=*/true);
        if (!dst) return dst.error();
        // Taken now because the place is moved into copyFileContent below.
        const std::string savedPath = dst->path();
        CopyOptions options;
        options.sourceMode = true;
        // The first failing copy ends the call; copies made before it stay in the update folder.
        if (Result<void> copied = copyFileContent(std::move(*dst), file.path(), options); !copied) {
            return Error::Wrap("saving the local version of " + cornice::Quoted(key) + ": ",
                               copied.error());
        }
        saved.push_back({*id, key, savedPath});
    }
    return saved;
}

Result<std::vector<SavedVersion>> ListSavedVersions(const Repo& repo) {
    std::vector<SavedVersion> out;
    Result<DirHandle> savedDir = OpenSavedFolder(repo, /*make=*/false);
    if (!savedDir) {
        // No folder yet means that nothing was ever saved, which is an empty list and not an
        // error.
        if (savedDir.error().Is(kErrNotFound)) return out;
        return savedDir.error();
    }
    Result<std::vector<std::string>> ids = savedDir->List();
    if (!ids) return ids.error();
    std::sort(ids->begin(), ids->end());
    for (const std::string& id : *ids) {
        Result<DirHandle> updateDir = savedDir->OpenFolder(id);
        if (!updateDir) continue;  // not a folder of ours
        if (Result<void> r = CollectFiles(*updateDir, id, "", out); !r) return r.error();
    }
    return out;
}

Result<std::vector<SavedVersion>> PutBackSavedVersion(const Repo& repo, const std::string& id,
                                                      const FileKey& key) {
    if (Result<void> checked = repo.CheckFileKey(key); !checked) return checked.error();
    // Held until the return, so the comparison, the saving and the copy happen under one lock.
    // saveLocalVersions takes none itself, which is why it can be called from here.
    auto lock = WorkingCopyLock::Take(repo);
    if (!lock) return lock.error();
    const Error notSaved("no saved version " + cornice::Quoted(key) + " in " + cornice::Quoted(id));
    // The id becomes a folder name, so one such as "a/b" is answered like an unknown id before it
    // is used in a lookup.
    if (Result<void> single = CheckSingleElement(id); !single) return notSaved;
    Result<DirHandle> savedDir = OpenSavedFolder(repo, /*make=*/false);
    if (!savedDir) return savedDir.error().Is(kErrNotFound) ? notSaved : savedDir.error();
    Result<DirHandle> updateDir = savedDir->OpenFolder(id);
    if (!updateDir) return notSaved;
    std::optional<FilePlace> savedFile = WorkingFile(*updateDir, key);
    if (!savedFile) return notSaved;
    const std::string savedPath = savedFile->path();

    Result<DirHandle> root = DirHandle::Open(repo.RootDir);
    if (!root) return root.error();
    // What stands at the file's place now is kept aside first, unless it is the same content.
    std::vector<SavedVersion> keptAside;
    if (std::optional<FilePlace> current = WorkingFile(*root, key)) {
        Result<FileSha256> now = getFileHash(current->path());
        Result<FileSha256> wanted = getFileHash(savedPath);
        if (!now) return now.error();
        if (!wanted) return wanted.error();
        // Equal content needs no second copy; otherwise a failure to save returns before the
        // working file is touched.
        if (*now != *wanted) {
            Result<std::vector<SavedVersion>> saved = saveLocalVersions(repo, *root, {key});
            if (!saved) return saved.error();
            keptAside = std::move(*saved);
        }
    }
    // Folders are made this time, since the file's parent may have been removed after the version
    // was saved.
    Result<FilePlace> place = PlaceBeneath(*root, FileRelPath(key), /*makeFolders=*/true);
    if (!place) return place.error();
    Result<EntryKind> kind = place->dir->Kind(place->name);
    if (!kind) return kind.error();
    if (*kind != EntryKind::File && *kind != EntryKind::Missing) {
        return Error(place->path() + ": not a file; move it away to put the saved version back",
                     kErrInTheWay);
    }
    CopyOptions options;
    // The saved copy carries the permission bits the file had, and this brings them back along
    // with the bytes.
    options.sourceMode = true;
    if (Result<void> copied = copyFileContent(std::move(*place), savedPath, options); !copied) {
        return copied.error();
    }
    return keptAside;
}

}  // namespace services::repository
