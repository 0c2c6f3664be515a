#include "cmds/cubbo/interrupt.h"

#include <signal.h>

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#endif

namespace cubbo_cli {

namespace {

std::atomic<int> caughtSignal{0};

#ifdef _WIN32

// Windows calls this on a thread of its own. Ctrl-C and Ctrl-Break count as SIGINT; closing
// the console, logging off and shutting down as SIGTERM.
BOOL WINAPI onConsoleEvent(DWORD event) {
    const int signal = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
    int none = 0;
    // A second event is left to the system's handler, which ends the process.
    if (!caughtSignal.compare_exchange_strong(none, signal)) return FALSE;
    if (signal == SIGTERM) {
        // The process ends as soon as this returns: give the transfer a few seconds to cancel
        // and clean up (the system waits five before it ends the process anyway).
        for (int i = 0; i < 40; ++i) Sleep(100);
    }
    return TRUE;
}

#else

struct sigaction previousInt, previousTerm, previousHangUp;

void onSignal(int signal) {
    caughtSignal.store(signal);
    // The next one is not caught: the process ends as the signal says.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(signal, &plain, nullptr);
}

#endif

}  // namespace

#ifdef _WIN32

InterruptScope::InterruptScope() {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

InterruptScope::~InterruptScope() {
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

#else

InterruptScope::InterruptScope() {
    struct sigaction caught {};
    caught.sa_handler = onSignal;
    ::sigemptyset(&caught.sa_mask);
    caught.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &caught, &previousInt);
    ::sigaction(SIGTERM, &caught, &previousTerm);
    // The terminal closing: the operation is cut short as by Ctrl-C, and cleans up the same way.
    ::sigaction(SIGHUP, &caught, &previousHangUp);
}

InterruptScope::~InterruptScope() {
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::sigaction(SIGHUP, &previousHangUp, nullptr);
}

#endif

bool Interrupted() {
    return caughtSignal.load() != 0;
}

int InterruptedExitStatus() {
    const int signal = caughtSignal.load();
    return 128 + (signal == 0 ? SIGINT : signal);
}

}  // namespace cubbo_cli
