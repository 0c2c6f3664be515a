#pragma once

// Path operations of the repository. Every separator and every notion of "absolute" goes
// through this file, so that the rest of the subsystem never spells a separator itself.
// The rules are those of a lexical path join: JoinPath puts the separator between non-empty
// elements and cleans the result (drops "." elements, resolves ".." against the element
// before it, collapses repeated separators, drops a trailing separator).

#include <initializer_list>
#include <string>
#include <string_view>

#include "cornice/core/result.h"

namespace services::repository {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// True for the platform's separators ('/' on POSIX; '\\' and '/' on Windows).
bool IsPathSeparator(char c);

// Length of the volume name that starts path ("C:" or "\\host\share" on Windows; 0 on POSIX).
std::size_t VolumeNameLength(std::string_view path);

// The shortest lexically equal form of path ("" gives ".").
std::string CleanPath(std::string_view path);

// Joins the non-empty elements with the separator and cleans the result ("" when all are empty).
std::string JoinPath(std::initializer_list<std::string_view> elements);

bool IsAbsPath(std::string_view path);

// path made absolute against the process's current folder, cleaned.
cornice::Result<std::string> AbsPath(std::string_view path);

// target expressed relative to base, both cleaned first; fails when one is absolute and the
// other is not, or when base has ".." elements that cannot be resolved. A target outside base
// gives a path that starts with "..".
cornice::Result<std::string> RelPath(std::string_view base, std::string_view target);

// The last element of path, trailing separators ignored ("." for "", the separator for the root).
std::string BaseName(std::string_view path);

// Everything but the last element of path, cleaned.
std::string DirName(std::string_view path);

// True when the cleaned path lies strictly inside the cleaned folder (not equal to it).
bool IsStrictlyInside(std::string_view folder, std::string_view path);

// True when text holds a NUL character. The system reads a name only up to its first NUL, so a
// name from outside that holds one is never checked as text and then used: "..\0" is "..".
bool HasNul(std::string_view text);

// True when one of path's elements (separated by "/" or the system's separator) is "..".
bool HasDotDotElement(std::string_view path);

// Joins a name that came from outside (the server) to folder and checks that the result lies
// strictly inside folder once cleaned (and holds no NUL). The error names both; nothing is
// touched on disk.
cornice::Result<std::string> JoinInside(std::string_view folder, std::string_view name);

// A name that must be a single path element (a dependency's folder and link name): not empty,
// not "." or "..", no separator, no volume name, no NUL. Errors say which name was refused.
cornice::Result<void> CheckSingleElement(std::string_view name);

}  // namespace services::repository
