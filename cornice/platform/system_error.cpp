/*
 * Turns errno values and Windows error codes into one form of Error. Both public constructors look
 * up the system's text and classify the code, and errorOf joins the message and attaches the tag,
 * so callers can test for a tag without knowing the platform's codes.
 */
#include "cornice/platform/system_error.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "cornice/platform/wide_string.h"
#endif

namespace cornice::platform {

namespace {

Error errorOf(std::string_view op, const std::string& path, const std::string& text,
              bool notFound, bool noAccess) {
    std::string message = std::string(op) + " " + path + ": " + text;
    if (notFound) return Error(std::move(message), kNotFoundTag);
    if (noAccess) return Error(std::move(message), kNoAccessTag);
    return Error(std::move(message));
}

}  // namespace

Error ErrnoError(std::string_view op, const std::string& path, int err) {
    return errorOf(op, path, std::strerror(err), err == ENOENT, err == EACCES || err == EPERM);
}

#ifdef _WIN32

std::string WindowsErrorText(unsigned long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to memory of its own, hence the cast
    // address of buffer and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 as
    // they are, since no arguments are passed for them.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (n == 0 || buffer == nullptr) return "Windows error " + std::to_string(code);
    std::wstring text(buffer, n);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    return Narrow(text);
}

Error WindowsError(std::string_view op, const std::string& path, unsigned long code) {
    bool notFound = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return errorOf(op, path, WindowsErrorText(code), notFound, code == ERROR_ACCESS_DENIED);
}

#endif

}  // namespace cornice::platform
