#pragma once

// How a failed command reports its error: "cubbo: <what went wrong>" on standard error and,
// when the error's tag names a cause the user can act on, a "hint:" line with the next step.
// The advice is chosen by the tag (Error::Is), never by the error's text.

#include <string>

#include "cornice/core/result.h"

namespace cubbo_cli {

// Prints the error and its advice and returns the exit status of a failed command (that of an
// interrupted process when the error is a cancel; see interrupt.h). server is the URL of the
// server the command talked to, or empty.
int Fail(const cornice::Error& error, const std::string& server = "");

}  // namespace cubbo_cli
