#pragma once

// One background thread that runs posted jobs one after another, in the order they were posted.
// The window's update actions and the tray's sign-ins each run on one: a job that waits (a
// rebase, a browser sign-in) holds back the jobs behind it but never the GUI thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace cubbo_daemon {

class SerialWorker {
  public:
    SerialWorker();
    // Runs the jobs already posted, then joins the thread.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues a job; returns at once.
    void Post(std::function<void()> job);

  private:
    void run();

    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts after the fields it uses
};

}  // namespace cubbo_daemon
