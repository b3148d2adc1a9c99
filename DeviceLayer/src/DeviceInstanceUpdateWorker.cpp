/*
 * Runs queued device instance updates on a pool of threads. The queue signals new work through
 * OnQueueChanged, which touches nothing but the wake-up counter; ThreadLoop then gets a handle
 * from TakeNextHandle, and ProcessDeviceInstanceUpdate applies it and passes the state before and
 * after to the state-change handler. SetQueue has to come before Start. Stop lets running threads
 * empty the queue before it returns, so Start followed by Stop works as a flush.
 */
#include "DeviceInstanceUpdateWorker.hpp"

#include <unistd.h>

#include <exception>
#include <stdexcept>

#include "DeviceInstanceHandle.hpp"
#include "Logger.hpp"
#include "crash/SignalStack.hpp"

namespace DeviceLayer {

using Logger::LogLevel;

std::shared_ptr<DeviceInstanceUpdateWorker> DeviceInstanceUpdateWorker::Create(
    std::size_t threadCount, IDeviceManager& deviceManager,
    IDeviceStateChangeHandler& stateChangeHandler) {
    // SetQueue hands out weak_from_this(), which is empty unless a shared_ptr owns the worker,
    // hence the creation through make_shared.
    return std::make_shared<DeviceInstanceUpdateWorker>(Private{}, threadCount, deviceManager,
                                                        stateChangeHandler);
}

DeviceInstanceUpdateWorker::DeviceInstanceUpdateWorker(
    Private, std::size_t threadCount, IDeviceManager& deviceManager,
    IDeviceStateChangeHandler& stateChangeHandler)
    : threadCount_(threadCount),
      deviceManager_(deviceManager),
      stateChangeHandler_(stateChangeHandler) {}

DeviceInstanceUpdateWorker::~DeviceInstanceUpdateWorker() {
    bool started = false;
    {
        // Released again before Stop is called, because Stop locks the same non-recursive mutex.
        std::lock_guard control(controlMutex_);
        started = !threads_.empty();
    }
    // Threads that were never joined would end the process.
    if (started) Stop();
}

void DeviceInstanceUpdateWorker::SetQueue(
    const std::shared_ptr<IDeviceInstanceUpdateQueue>& queue) {
    std::lock_guard control(controlMutex_);
    // running_ changes only under controlMutex_, so it cannot turn true between this check and the
    // assignment of the queue.
    if (running_) throw std::runtime_error("Switching queues while running is not supported!");
    {
        std::lock_guard guard(mutex_);
        queue_ = queue;
        if (queue_) queue_->SetListener(weak_from_this());
    }
    WakeThreads();
}

void DeviceInstanceUpdateWorker::OnQueueChanged() {
    WakeThreads();
}

void DeviceInstanceUpdateWorker::WakeThreads() {
    // The count has to change before the notification: a thread in wait(seen) goes back to sleep
    // if it still finds the old value.
    wakeups_.fetch_add(1);
    wakeups_.notify_all();
}

void DeviceInstanceUpdateWorker::Start() {
    std::lock_guard control(controlMutex_);
    // Held until all threads are created, so a new thread blocks in TakeNextHandle until Start has
    // returned.
    std::lock_guard guard(mutex_);
    if (!queue_) {
        ZLOG(LogLevel::Error) << "Unable to start DeviceInstanceUpdateWorker without a queue.";
        return;
    }
    if (running_) {
        ZLOG(LogLevel::Warning) << "DeviceInstanceUpdateWorker already started.";
        return;
    }
    ZLOG(LogLevel::Info) << "Start DeviceInstanceUpdateWorker.";
    running_ = true;
    for (std::size_t i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { ThreadLoop(); });
}

void DeviceInstanceUpdateWorker::Stop() {
    std::lock_guard control(controlMutex_);
    ZLOG(LogLevel::Trace) << "Wait for DeviceInstanceUpdateWorker...";
    {
        std::lock_guard guard(mutex_);
        running_ = false;
    }
    WakeThreads();
    // Joined with mutex_ released, since the threads need it to take the remaining handles.
    // Without a preceding Start there is nothing to join and queued handles stay where they are.
    for (auto& thread : threads_) thread.join();
    threads_.clear();
    ZLOG(LogLevel::Info) << "DeviceInstanceUpdateWorker stopped.";
}

void DeviceInstanceUpdateWorker::ThreadLoop() {
    Common::installThreadSignalStack();
    const std::string threadId = std::to_string(::gettid());
    while (const auto handle = TakeNextHandle(threadId)) {
        // An error of one update must neither end the thread nor keep the others waiting.
        try {
            ProcessDeviceInstanceUpdate(handle);
        } catch (const std::exception& error) {
            ZLOG(LogLevel::Error) << "Device instance update failed: " << error.what();
        } catch (...) {
            ZLOG(LogLevel::Error) << "Device instance update failed with an unknown error.";
        }
    }
    ZLOG(LogLevel::Trace) << "Worker Thread " << threadId << ": Execution exit.";
}

bool DeviceInstanceUpdateWorker::QueueIsEmpty() const {
    return !queue_ || queue_->IsEmpty();
}

std::shared_ptr<Common::IDeviceInstanceHandle> DeviceInstanceUpdateWorker::TakeNextHandle(
    const std::string& threadId) {
    ZLOG(LogLevel::Trace) << "Worker Thread " << threadId << ": Idle.";
    std::unique_lock lock(mutex_);
    std::shared_ptr<Common::IDeviceInstanceHandle> handle;
    while (true) {
        // A handle already taken goes first: when the worker is stopping, the handle just taken
        // may have been the last one of the queue, and it must still be processed.
        if (handle) return handle;
        // Stopping alone does not end a thread. With running_ false and one handle queued,
        // WaitForWork returns at once, Pop yields the handle and the next pass returns it; the
        // call after that finds the queue empty and returns null.
        if (!running_ && QueueIsEmpty()) return nullptr;
        ZLOG(LogLevel::Trace) << "Worker Thread " << threadId << ": Ready for device.";
        WaitForWork(lock);
        // Another thread may have been quicker; then this yields nothing and the loop goes on.
        if (queue_) handle = queue_->Pop();
    }
}

void DeviceInstanceUpdateWorker::WaitForWork(std::unique_lock<std::mutex>& lock) {
    while (true) {
        // Must be read before the checks. If seen is 5 and a push after the checks raises the
        // counter to 6, wait(5) does not block.
        const std::uint32_t seen = wakeups_.load();
        if (!running_ || !QueueIsEmpty()) return;
        // Sleeping with the mutex held would block Stop, which needs it to clear running_.
        lock.unlock();
        // Returns at once if a wake-up came after `seen` was read.
        wakeups_.wait(seen);
        lock.lock();
    }
}

void DeviceInstanceUpdateWorker::ProcessDeviceInstanceUpdate(
    const std::shared_ptr<Common::IDeviceInstanceHandle>& handle) {
    const auto* instanceHandle = dynamic_cast<const DeviceInstanceHandle*>(handle.get());
    if (instanceHandle == nullptr) {
        throw std::runtime_error(
            "DeviceInstanceUpdateWorker::ProcessDeviceInstanceUpdate: Unexpected instance handle "
            "type");
    }
    const boost::uuids::uuid deviceId = instanceHandle->GetDeviceUUID();
    // A device or instance that went away while the handle waited is no error: there is
    // nothing left to update.
    std::shared_ptr<Common::IDevice> device;
    try {
        device = deviceManager_.GetDevice(deviceId);
    } catch (const IDeviceManager::DeviceNotFoundException&) {
        return;
    }
    std::shared_ptr<Common::ILockedDeviceInstance> locked;
    try {
        locked = handle->Lock();
    } catch (const Common::IDeviceInstanceHandle::NoDeviceInstanceException&) {
        return;
    }
    // Managed exactly when the managed repository holds the device.
    const bool unmanaged = deviceManager_.FindManagedDevice(deviceId).expired();
    // Taken before the update, because the handler detects a change by comparing these values with
    // those read afterwards.
    const Common::DeviceStateCode previousState = device->GetState();
    const boost::uuids::uuid previousActive = device->GetActiveInstance().instanceId;
    try {
        device->UpdateInstance(locked->GetInstance(), unmanaged);
    } catch (const Common::IDevice::DeviceInstanceNotFoundException&) {
        // The device no longer has this instance, so no outcome is reported.
        return;
    }
    const Common::DeviceStateCode state = device->GetState();
    const boost::uuids::uuid active = device->GetActiveInstance().instanceId;
    stateChangeHandler_.OnDeviceStateChanged(device, previousActive, previousState, active, state);
}

}  // namespace DeviceLayer
