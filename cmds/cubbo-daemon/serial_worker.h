#pragma once

// One background thread that runs posted jobs one after another, in the order they were posted:
// the tray's sign-ins run on one, so a click while a sign-in waits for the browser waits too.

#include "cmds/cubbo-daemon/worker_pool.h"

namespace cubbo_daemon {

class SerialWorker : public WorkerPool {
  public:
    SerialWorker() : WorkerPool(1) {}
};

}  // namespace cubbo_daemon
