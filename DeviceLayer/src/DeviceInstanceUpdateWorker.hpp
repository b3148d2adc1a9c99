#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IDeviceInstanceUpdateQueue.hpp"
#include "IDeviceInstanceUpdateWorker.hpp"
#include "IDeviceStateChangeHandler.hpp"
#include "device/IDeviceManager.hpp"

namespace DeviceLayer {

// Applies instance updates on a pool of threads: each thread takes the next handle from the
// queue, lets the instance update itself under its device's lock and reports the outcome to the
// state-change handler. The worker listens to its queue to wake the threads when handles arrive.
//
// Created stopped and without a queue. Stop it (or let its destructor stop it) on a thread that
// is not one of its own.
class DeviceInstanceUpdateWorker : public IDeviceInstanceUpdateWorker,
                                   public IDeviceInstanceUpdateQueue::IListener,
                                   public std::enable_shared_from_this<DeviceInstanceUpdateWorker> {
    struct Private {};

  public:
    static constexpr std::size_t kDefaultThreadCount = 10;

    // The device manager and the state-change handler are the device layer's own roles and must
    // outlive the worker.
    static std::shared_ptr<DeviceInstanceUpdateWorker> Create(
        std::size_t threadCount, IDeviceManager& deviceManager,
        IDeviceStateChangeHandler& stateChangeHandler);

    DeviceInstanceUpdateWorker(Private, std::size_t threadCount, IDeviceManager& deviceManager,
                               IDeviceStateChangeHandler& stateChangeHandler);
    ~DeviceInstanceUpdateWorker() override;
    DeviceInstanceUpdateWorker(const DeviceInstanceUpdateWorker&) = delete;
    DeviceInstanceUpdateWorker& operator=(const DeviceInstanceUpdateWorker&) = delete;

    void Start() override;
    void Stop() override;
    // Raises std::runtime_error while running.
    void SetQueue(const std::shared_ptr<IDeviceInstanceUpdateQueue>& queue) override;
    void OnQueueChanged() override;

  private:
    void ThreadLoop();
    // The next handle to process; null once the worker is stopping and the queue is empty.
    std::shared_ptr<Common::IDeviceInstanceHandle> TakeNextHandle(const std::string& threadId);
    // Waits until there may be work or the worker is stopping. Called with `lock` held.
    void WaitForWork(std::unique_lock<std::mutex>& lock);
    bool QueueIsEmpty() const;
    void ProcessDeviceInstanceUpdate(const std::shared_ptr<Common::IDeviceInstanceHandle>& handle);
    void WakeThreads();

    const std::size_t threadCount_;
    IDeviceManager& deviceManager_;
    IDeviceStateChangeHandler& stateChangeHandler_;
    std::atomic<bool> running_{false};
    // Counts wake-ups. A thread reads it before it checks for work and waits only while it is
    // unchanged, so a wake-up between the check and the wait is not lost, although the queue's
    // listener call cannot take the worker mutex (the queue calls it under its own mutex).
    std::atomic<std::uint32_t> wakeups_{0};
    // Guards the queue reference and the checks before waiting; taken before the queue's mutex.
    mutable std::mutex mutex_;
    std::shared_ptr<IDeviceInstanceUpdateQueue> queue_;
    // Serialises Start, Stop and SetQueue and guards the threads; taken before the worker mutex
    // and never by the threads themselves.
    std::mutex controlMutex_;
    std::vector<std::thread> threads_;
};

}  // namespace DeviceLayer
