#include "cmds/cubbo/interrupt.h"

#include <signal.h>

#include <atomic>

namespace cubbo_cli {

namespace {

std::atomic<int> caughtSignal{0};
struct sigaction previousInt, previousTerm;

void onSignal(int signal) {
    caughtSignal.store(signal);
    // The next one is not caught: the process ends as the signal says.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(signal, &plain, nullptr);
}

}  // namespace

InterruptScope::InterruptScope() {
    struct sigaction caught {};
    caught.sa_handler = onSignal;
    ::sigemptyset(&caught.sa_mask);
    caught.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &caught, &previousInt);
    ::sigaction(SIGTERM, &caught, &previousTerm);
}

InterruptScope::~InterruptScope() {
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
}

bool Interrupted() {
    return caughtSignal.load() != 0;
}

int InterruptedExitStatus() {
    const int signal = caughtSignal.load();
    return 128 + (signal == 0 ? SIGINT : signal);
}

}  // namespace cubbo_cli
