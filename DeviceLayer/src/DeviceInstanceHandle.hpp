#pragma once

#include <boost/uuid/uuid.hpp>
#include <memory>
#include <mutex>

#include "device/IDeviceInstance.hpp"
#include "device/IDeviceInstanceHandle.hpp"

namespace DeviceLayer {

// Names one instance of one device: the device UUID, the device lock and a weak reference to the
// instance, which the handle does not keep alive.
class DeviceInstanceHandle : public Common::IDeviceInstanceHandle {
  public:
    DeviceInstanceHandle(const boost::uuids::uuid& deviceId,
                         std::shared_ptr<std::recursive_mutex> lock,
                         std::weak_ptr<Common::IDeviceInstance> instance);

    std::shared_ptr<Common::ILockedDeviceInstance> Lock() override;
    // Equal to another DeviceInstanceHandle of the same device naming the same live instance;
    // two handles whose instances are both gone are equal as well.
    bool Equals(const Common::IDeviceInstanceHandle& other) const override;

    const boost::uuids::uuid& GetDeviceUUID() const { return deviceId_; }
    // Whether the named instance still exists; takes no lock.
    bool HasInstance() const { return !instance_.expired(); }

  private:
    boost::uuids::uuid deviceId_;
    std::shared_ptr<std::recursive_mutex> lock_;
    std::weak_ptr<Common::IDeviceInstance> instance_;
};

}  // namespace DeviceLayer
