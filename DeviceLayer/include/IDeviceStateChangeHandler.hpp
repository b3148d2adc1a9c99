#pragma once

#include <boost/uuid/uuid.hpp>
#include <memory>

#include "device/IDevice.hpp"

namespace DeviceLayer {

// Receives the outcome of every processed instance update. Called by an update worker thread
// while it holds the device's lock.
class IDeviceStateChangeHandler {
  public:
    virtual void OnDeviceStateChanged(const std::weak_ptr<Common::IDevice>& device,
                                      const boost::uuids::uuid& previousActiveInstance,
                                      Common::DeviceStateCode previousState,
                                      const boost::uuids::uuid& activeInstance,
                                      Common::DeviceStateCode state) = 0;
    virtual ~IDeviceStateChangeHandler() = default;
};

}  // namespace DeviceLayer
