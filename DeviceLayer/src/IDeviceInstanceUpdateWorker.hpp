#pragma once

#include <memory>

#include "IDeviceInstanceUpdateQueue.hpp"

namespace DeviceLayer {

// A pool of threads that takes handles from an update queue and applies the instance updates.
class IDeviceInstanceUpdateWorker {
  public:
    virtual void Start() = 0;
    // Lets the threads drain the queue, then ends them; returns when they have ended.
    virtual void Stop() = 0;
    // The queue to work on; refused while running.
    virtual void SetQueue(const std::shared_ptr<IDeviceInstanceUpdateQueue>& queue) = 0;
    virtual ~IDeviceInstanceUpdateWorker() = default;
};

}  // namespace DeviceLayer
