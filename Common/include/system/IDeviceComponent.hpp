#pragma once

#include <vector>

#include "data/Bytes.hpp"
#include "device/IDeviceComponentHost.hpp"
#include "system/ISystemComponent.hpp"

namespace Common {

// A component that brings devices: during a project recall it gets the settings of every
// packaged device and announces the devices through the device layer's host.
class IDeviceComponent : public ISystemComponent {
  public:
    virtual void recallDevices(IDeviceComponentHost& host,
                               const std::vector<Bytes>& deviceSettings) = 0;
};

}  // namespace Common
