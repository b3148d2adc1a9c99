/*
 * Runs posted tasks one after another, in the order of posting, on a single thread. mutex_ guards
 * the queue and the stop flag, and is released while a task runs, so tasks may post further ones.
 */
#include "dispatch/SerialRequestThread.hpp"

#include <exception>
#include <utility>

#include "Logger.hpp"
#include "crash/SignalStack.hpp"

namespace BackendService {

// run() may start before the constructor returns, so the members it uses must be declared before
// thread_.
SerialRequestThread::SerialRequestThread() : thread_([this] { run(); }) {}

SerialRequestThread::~SerialRequestThread() {
    stop();
}

void SerialRequestThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialRequestThread::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // Waits for the queued tasks too; a task must not call this, since a thread cannot join
    // itself.
    if (thread_.joinable()) thread_.join();
}

void SerialRequestThread::run() {
    Common::installThreadSignalStack();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        // Checked instead of the flag, so tasks queued before the stop still run.
        if (tasks_.empty()) return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            ZLOG(Logger::LogLevel::Error) << "A queued request failed: " << e.what();
        } catch (...) {
            ZLOG(Logger::LogLevel::Error) << "A queued request failed.";
        }
        // The task and what it holds go before the lock is taken again.
        task = nullptr;
        lock.lock();
    }
}

}  // namespace BackendService
