#pragma once

// The metadata file "repo_data": one Repo record as a self-describing binary record stream.
//
// A stream is a sequence of messages: an unsigned byte count, then a body starting with a
// signed type id. A negative id -t defines type t (a record, map, slice or array type,
// described with field names and field type ids); a positive id t is a value of type t.
// Readers learn names and types from the definitions and match fields by name.
//
// Our writer always sends five definitions (Repo, RevisionIndex, FileKeyToSha256,
// DepNameToDepInfo, DepInfo, with ids firstTypeId..firstTypeId+4 handed out as Repo,
// RevisionIndex, FileKeyToSha256, DepInfo, DepNameToDepInfo) and then the value.
// The reader accepts any ids from 64 up in any order and skips fields it does not know.

#include <cstdint>
#include <string>
#include <string_view>

#include "cornice/core/result.h"
#include "services/repository/repo.h"

namespace services::repository {

// Error tags of the reader, for callers and tests that need to tell the cases apart.
inline constexpr std::string_view kErrEndOfInput = "repo_data.end_of_input";       // empty input
inline constexpr std::string_view kErrUnexpectedEnd = "repo_data.unexpected_end";  // cut short
inline constexpr std::string_view kErrDecode = "repo_data.decode";                 // malformed
inline constexpr std::string_view kErrMoved = "repo_data.moved";                   // moved check

// The type id our writer starts from.
inline constexpr std::int64_t kFirstTypeId = 64;

// The whole file for repo: the five definitions and the value message. firstTypeId lets tests
// compare with files of writers that number their types from elsewhere (at least 64).
std::string EncodeRepoData(const Repo& repo, std::int64_t firstTypeId = kFirstTypeId);

// Decodes a whole stream (as read from a file) into `into`: fields the stream carries replace
// those of `into`; fields it leaves out keep their value; map entries are added. Bytes after
// the first value message are ignored. This is the raw record: no moved check, no title
// fill-in. On error `into` may be partly filled.
cornice::Result<void> DecodeRepoData(std::string_view bytes, Repo& into);

// Reads the file at path into `into` like DecodeRepoData, message by message (never more
// than the file holds in memory at once).
cornice::Result<void> ReadRepoDataFile(const std::string& path, Repo& into);

// Writes data to path atomically: a new file in path's folder (0666 before the mask),
// flushed to disk, then renamed over path. The folder must exist.
cornice::Result<void> WriteFileAtomically(const std::string& path, std::string_view data);

}  // namespace services::repository
