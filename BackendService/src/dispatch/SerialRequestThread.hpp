#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "dispatch/IRequestExecutor.hpp"

namespace BackendService {

// One thread that runs the tasks handed to it one after the other, in the order they arrived.
// Requests that wait for a shared lock or a timed event run here instead of on the server's
// request threads, which stay free for everything else.
class SerialRequestThread : public IRequestExecutor {
  public:
    SerialRequestThread();
    // Stops as stop() does. Tasks must not hold the last reference to their executor.
    ~SerialRequestThread() override;
    SerialRequestThread(const SerialRequestThread&) = delete;
    SerialRequestThread& operator=(const SerialRequestThread&) = delete;

    void post(std::function<void()> task) override;
    // Takes no more tasks, runs those queued so far and waits for the thread to end.
    void stop();

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace BackendService
