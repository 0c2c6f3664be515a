#pragma once

// Starting a program and waiting for it to end.

#include <string>
#include <vector>

#include "cornice/core/result.h"

namespace cornice::platform {

// Runs program with the given arguments, without a shell, and waits for it to exit. Each
// argument reaches the program as exactly one argument whatever characters it holds: on POSIX
// through the argument vector, on Windows quoted by the rules the C runtime uses to split a
// command line. POSIX looks program up on PATH; Windows takes it as a full path, so that no
// program of the same name in the current folder can stand in for it.
//
// Errors name the program as it was given: `exec: "<program>": <reason>` when it cannot be
// started, "<program>: exit status N" when it exits with a non-zero status, "<program>: signal:
// <name>" when a signal ends it (POSIX).
Result<void> RunProgram(const std::string& program, const std::vector<std::string>& arguments);

#ifdef _WIN32
// The command line that hands arguments to program unchanged (exposed for its tests).
std::wstring WindowsCommandLine(const std::string& program,
                                const std::vector<std::string>& arguments);
#endif

}  // namespace cornice::platform
