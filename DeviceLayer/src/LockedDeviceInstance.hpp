#pragma once

#include <memory>
#include <mutex>

#include "device/IDeviceInstance.hpp"
#include "device/ILockedDeviceInstance.hpp"

namespace DeviceLayer {

// Holds a device's lock from construction to destruction, together with one of its instances.
// Destroy it on the thread that created it.
class LockedDeviceInstance : public Common::ILockedDeviceInstance {
  public:
    LockedDeviceInstance(std::shared_ptr<std::recursive_mutex> lock,
                         std::shared_ptr<Common::IDeviceInstance> instance);
    ~LockedDeviceInstance() override;
    LockedDeviceInstance(const LockedDeviceInstance&) = delete;
    LockedDeviceInstance& operator=(const LockedDeviceInstance&) = delete;

    std::shared_ptr<Common::IDeviceInstance> GetInstance() override;

  private:
    std::shared_ptr<std::recursive_mutex> lock_;
    std::shared_ptr<Common::IDeviceInstance> instance_;
};

}  // namespace DeviceLayer
