#pragma once

// The daemon's identity. The values come from app_metadata.cmake through the generated
// app_metadata.cpp, like the Windows resources and the desktop entry.

namespace cubbo_daemon {

struct AppMetadata {
    const char* ID;       // reverse-domain identifier; also the desktop entry's name
    const char* Name;     // shown by the desktop (notifications, task manager)
    const char* Version;  // "major.minor.patch"
    int Build;
    const char* IconResource;  // Qt resource path of the 200 x 200 PNG
};

const AppMetadata& Metadata();

// Sets the application's name, version and desktop identifier; called before the
// QApplication is created.
void SetApplicationMetadata();

}  // namespace cubbo_daemon
