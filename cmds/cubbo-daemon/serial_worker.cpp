/*
 * Jobs pass through a mutex-guarded queue to one thread that runs them in posting order;
 * destruction waits until the jobs still queued have run.
 */
#include "cmds/cubbo-daemon/serial_worker.h"

#include <utility>

namespace cubbo_daemon {

SerialWorker::SerialWorker() : thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard lock(mu_);
        // Set under the lock so that run() cannot miss it between testing its condition and going
        // to sleep.
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialWorker::Post(std::function<void()> job) {
    {
        std::lock_guard lock(mu_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SerialWorker::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mu_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping and nothing left
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs with mu_ released, so a job may itself call Post.
        job();
    }
}

}  // namespace cubbo_daemon
