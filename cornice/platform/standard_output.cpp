/*
 * Sends bytes straight to the standard output handle or descriptor, looping until all are written
 * or a call fails. Bytes written before a failure stay written, and empty input succeeds without a
 * write.
 */
#include "cornice/platform/standard_output.h"

#include <cerrno>
#include <string>

#include "cornice/platform/system_error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace cornice::platform {

#ifdef _WIN32

Result<void> WriteStandardOutput(std::string_view bytes) {
    // A program linked for the graphical subsystem has no standard output unless redirected.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        return WindowsError("write", "standard output", ERROR_INVALID_HANDLE);
    }
    while (!bytes.empty()) {
        // WriteFile counts in 32 bits, so a call is offered at most 1 GiB; 2.5 GiB take three
        // calls if each is written in full.
        DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(out, bytes.data(), chunk, &written, nullptr)) {
            return WindowsError("write", "standard output", GetLastError());
        }
        bytes.remove_prefix(written);
    }
    return Ok();
}

#else

Result<void> WriteStandardOutput(std::string_view bytes) {
    // The loop only continues a write the system cut short.
    while (!bytes.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0) {
            // The signal came before any byte was written, so repeating the call neither loses nor
            // doubles output.
            if (errno == EINTR) continue;
            return ErrnoError("write", "/dev/stdout", errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return Ok();
}

#endif

}  // namespace cornice::platform
