/*
 * Runs posted and delayed tasks one at a time on a single thread of its own. Posting fills a ready
 * queue or a map ordered by deadline and wakes Run, which moves due tasks to the ready queue and
 * executes them without holding the mutex. After Stop, waiting tasks are discarded and new ones
 * ignored.
 */
#include "Scheduler.hpp"

#include <exception>
#include <future>

#include "Logger.hpp"
#include "crash/SignalStack.hpp"

namespace SimulatedAmp {

// The thread may enter Run before this constructor returns, so the members Run uses must be
// initialised before thread_.
Scheduler::Scheduler()
    : thread_([this] {
          Common::installThreadSignalStack();
          Run();
      }) {}

Scheduler::~Scheduler() {
    Stop();
}

void Scheduler::Post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        ready_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void Scheduler::PostAfter(Clock::duration delay, Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        timed_.emplace(Clock::now() + delay, std::move(task));
    }
    wake_.notify_one();
}

void Scheduler::Flush() {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // Moving done makes the task the promise's only owner, so that discarding the task really
    // breaks it. Delayed tasks not yet due are not waited for. Call Flush from another thread: on
    // this one it would wait for itself.
    Post([done = std::move(done)] { done->set_value(); });
    // A dropped task breaks the promise, which also ends the wait.
    finished.wait();
}

void Scheduler::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ready_.clear();
        timed_.clear();
    }
    wake_.notify_one();
    // A task may call Stop, but a thread cannot join itself; the loop then ends once that task
    // returns.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool Scheduler::Stopped() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void Scheduler::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = Clock::now();
        // Due tasks join behind those already posted, so a delay is a minimum, not an exact time.
        while (!timed_.empty() && timed_.begin()->first <= now) {
            ready_.push_back(std::move(timed_.begin()->second));
            timed_.erase(timed_.begin());
        }
        if (ready_.empty()) {
            if (timed_.empty()) {
                wake_.wait(lock);
            } else {
                // A copy: the wait reads the deadline again after Stop() may have cleared the map.
                const Clock::time_point next = timed_.begin()->first;
                wake_.wait_until(lock, next);
            }
            // Checks everything again after a wake-up, which may be spurious, caused by Stop or
            // due to an earlier deadline.
            continue;
        }
        Task task = std::move(ready_.front());
        ready_.pop_front();
        // Released so that the task can post further tasks or call Stop without deadlock.
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            ZLOG(Logger::LogLevel::Error) << "Simulation task failed: " << e.what();
        } catch (...) {
            ZLOG(Logger::LogLevel::Error) << "Simulation task failed.";
        }
        // Destroyed before the lock is taken again: a task may own objects whose destructors post.
        task = nullptr;
        lock.lock();
    }
}

}  // namespace SimulatedAmp
