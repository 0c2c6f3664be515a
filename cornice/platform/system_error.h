#pragma once

// Errors of operating-system calls, with the system's own text: "open /x/token: No such file
// or directory" on POSIX, "open C:\x\token: The system cannot find the file specified." on
// Windows. A missing file or folder carries kNotFoundTag on both.

#include <string>
#include <string_view>

#include "cornice/core/result.h"

namespace cornice::platform {

// The tag of an error about a file or folder that does not exist.
inline constexpr std::string_view kNotFoundTag = "platform: not found";
// The tag of an error about a file or folder that its permissions keep this user out of.
inline constexpr std::string_view kNoAccessTag = "platform: no access";

// "<op> <path>: <text of errno value err>"; tagged kNotFoundTag for ENOENT, kNoAccessTag for
// EACCES and EPERM.
Error ErrnoError(std::string_view op, const std::string& path, int err);

#ifdef _WIN32
// "<op> <path>: <text of the Windows error code>"; tagged kNotFoundTag when the file or a
// folder on its way does not exist, kNoAccessTag when access is denied.
Error WindowsError(std::string_view op, const std::string& path, unsigned long code);

// The system's text for a Windows error code, in UTF-8, without the trailing line break.
std::string WindowsErrorText(unsigned long code);
#endif

}  // namespace cornice::platform
