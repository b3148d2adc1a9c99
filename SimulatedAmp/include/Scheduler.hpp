#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace SimulatedAmp {

// The extension's own thread. It runs posted tasks in order and timed tasks when they are due,
// sleeping on a condition variable in between. Once stopped, it runs nothing any more and drops
// what is posted.
class Scheduler {
  public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;

    Scheduler();
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void Post(Task task);
    void PostAfter(Clock::duration delay, Task task);
    // Waits until the tasks posted so far (not the timed ones) have run. Not from a task.
    void Flush();
    // Joins the thread; pending tasks are dropped. Must not be called from a task.
    void Stop();
    bool Stopped();

  private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> ready_;
    std::multimap<Clock::time_point, Task> timed_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace SimulatedAmp
