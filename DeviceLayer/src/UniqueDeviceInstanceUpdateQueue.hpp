#pragma once

#include <list>
#include <mutex>

#include "IDeviceInstanceUpdateQueue.hpp"

namespace DeviceLayer {

// An update queue that holds each instance at most once while it waits: a handle equal to a
// waiting one is not queued again, so a burst of invalidations of one instance makes one update.
class UniqueDeviceInstanceUpdateQueue : public IDeviceInstanceUpdateQueue {
  public:
    // A null handle raises std::invalid_argument.
    void Push(const std::shared_ptr<Common::IDeviceInstanceHandle>& handle) override;
    bool IsEmpty() override;
    std::shared_ptr<Common::IDeviceInstanceHandle> Pop() override;
    void SetListener(const std::weak_ptr<IListener>& listener) override;

  private:
    std::mutex mutex_;
    std::list<std::shared_ptr<Common::IDeviceInstanceHandle>> handles_;
    std::weak_ptr<IListener> listener_;
};

}  // namespace DeviceLayer
