#pragma once

// Opening a URL with the desktop's default handler (the browser for http and https URLs).

#include <string>
#include <string_view>

#include "cornice/core/result.h"

namespace cornice {

// Hands url to the operating system's URL launcher and waits for the launcher to exit:
// "rundll32" "url.dll,FileProtocolHandler" URL on Windows, `open URL` on macOS and
// `xdg-open URL` elsewhere. No shell is involved and the URL travels as one argument, so its
// characters cannot change what runs. Fails when the launcher cannot be started or exits with
// a non-zero status, with an error that names the launcher ("xdg-open: exit status 3") and
// never the URL; the URL itself is not examined.
Result<void> OpenURL(const std::string& url);

// What a user can do when OpenURL fails to open a web page: the desktop setting (and on Linux
// the package) that gives the launcher a default web browser. Ends with "and try again".
std::string WebBrowserSetupAdvice();

// The launcher OpenURL runs. On Windows the full path of rundll32.exe in the system folder:
// a program named rundll32 in the current folder or beside ours is never run instead.
// Elsewhere its name, looked up on PATH.
Result<std::string> URLLauncher();

// The file URL that names exactly the file or folder at the absolute path: every byte but
// letters, digits, "-", ".", "_", "~" and the separators percent-encoded, so that an opener
// that decodes the URL finds this path and no other ("%2E%2E%2F", "#", "?" and spaces in a
// name stay part of that name). A Windows path ("C:\x\y") gives "file:///C:/x/y".
std::string FileURL(std::string_view absolutePath);

}  // namespace cornice
