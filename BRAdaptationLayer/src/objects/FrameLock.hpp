#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "BRALExceptions.hpp"
#include "device/IDevice.hpp"

namespace BRAL {

// The lock of a frame and its channels: the mutex of the frame's device, held together with the
// device for one operation. A device that is gone raises "Frame no longer exist" for `id`.
class FrameLock {
  public:
    FrameLock(const std::weak_ptr<Common::IDevice>& device, const std::string& id)
        : device_(device.lock()) {
        if (!device_) throw BRALFrameException(id, "Frame no longer exist");
        mutex_ = device_->GetLock();
        lock_ = std::unique_lock(*mutex_);
    }
    const std::shared_ptr<Common::IDevice>& device() const { return device_; }

  private:
    std::shared_ptr<Common::IDevice> device_;
    std::shared_ptr<std::recursive_mutex> mutex_;
    // Released before the mutex reference goes.
    std::unique_lock<std::recursive_mutex> lock_;
};

}  // namespace BRAL
