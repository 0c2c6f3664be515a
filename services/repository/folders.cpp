/*
 * Creates and removes folders of a working copy and checks that a reserved name can be used for
 * one, reporting failures through Result. Creation works on a plain path, while removal and the
 * check go through a folder handle plus an entry name.
 */
#include "services/repository/folders.h"

#include "cornice/platform/make_dirs.h"
#include "services/repository/confined_dir.h"
#include "services/repository/paths.h"
#include "services/repository/repo.h"

namespace services::repository {

using cornice::Error;
using cornice::Result;

Result<void> makeDirs(const std::string& path) {
    return cornice::platform::MakeDirs(path);
}

Result<void> removeAll(const std::string& path) {
    Result<FilePlace> place = PlaceAt(path);
    if (!place) {
        // With no place to hold the entry there is nothing to remove; other errors are passed on.
        if (place.error().Is(kErrNotFound)) return cornice::Ok();
        return place.error();
    }
    return place->dir->RemoveAll(place->name);
}

Result<void> checkReservedFolder(const DirHandle& root, std::string_view name) {
    Result<EntryKind> kind = root.Kind(name);
    if (!kind) return kind.error();
    // Missing passes too, since the folder can still be created.
    if (*kind == EntryKind::Folder || *kind == EntryKind::Missing) return cornice::Ok();
    const char* what = *kind == EntryKind::Link ? "a link" : "a file";
    return Error(root.PathOf(name) + " is " + what + ", not the " + std::string(name) +
                     " folder of the working copy: the name is reserved; move it away and retry",
                 kErrReservedName);
}

}  // namespace services::repository
