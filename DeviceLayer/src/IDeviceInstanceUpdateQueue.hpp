#pragma once

#include <memory>

#include "device/IDeviceInstanceHandle.hpp"

namespace DeviceLayer {

// Handles of instances that wait for an update, oldest first.
class IDeviceInstanceUpdateQueue {
  public:
    // Told about every handle that was added.
    class IListener {
      public:
        // Called while the queue's mutex is held: it must not call back into the queue or take a
        // lock that is held while the queue is used.
        virtual void OnQueueChanged() = 0;
        virtual ~IListener() = default;
    };

    virtual void Push(const std::shared_ptr<Common::IDeviceInstanceHandle>& handle) = 0;
    virtual bool IsEmpty() = 0;
    // The oldest handle, removed from the queue; null when the queue is empty.
    virtual std::shared_ptr<Common::IDeviceInstanceHandle> Pop() = 0;
    // Replaces the listener; the queue keeps only a weak reference.
    virtual void SetListener(const std::weak_ptr<IListener>& listener) = 0;
    virtual ~IDeviceInstanceUpdateQueue() = default;
};

}  // namespace DeviceLayer
