#pragma once

// Background threads that run posted jobs in the order they were posted, at most `threads` at
// once. A job that waits (a rebase of a slow server, a browser sign-in) holds back only the jobs
// queued behind it once every thread is busy, never the GUI thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cubbo_daemon {

class WorkerPool {
  public:
    explicit WorkerPool(std::size_t threads);
    // Runs the jobs already posted, then joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a job; returns at once.
    void Post(std::function<void()> job);

  private:
    void run();

    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;  // last: started after the fields they use
};

}  // namespace cubbo_daemon
