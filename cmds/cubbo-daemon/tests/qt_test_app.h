#pragma once

// The QApplication of a test binary, created on first use with the offscreen platform, so that
// GUI tests run without a display.

#include <QApplication>

namespace cubbo_daemon::testing {

inline QApplication& TestApp() {
    static int argc = 1;
    static char name[] = "cubbo-daemon-test";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace cubbo_daemon::testing
