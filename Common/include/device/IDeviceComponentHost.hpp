#pragma once

#include <memory>
#include <string>

#include "device/IDeviceInstanceFactory.hpp"
#include "device/IDeviceInstanceHandle.hpp"

namespace Common {

// What the device extension calls: it registers its instance factories, reports the devices it
// finds and asks for instance updates.
class IDeviceComponentHost {
  public:
    virtual ~IDeviceComponentHost() = default;
    // The handle names the instance the extension is to drive for this device.
    virtual std::shared_ptr<IDeviceInstanceHandle> ReportDevice(const std::string& typeId,
                                                                const std::string& identifier) = 0;
    virtual void RegisterFactory(const std::shared_ptr<IDeviceInstanceFactory>& factory) = 0;
    virtual void UnregisterFactory(const std::string& typeId) = 0;
    // The instance behind the handle changed and needs an update.
    virtual void InvalidateDevice(const std::weak_ptr<IDeviceInstanceHandle>& handle) = 0;
};

}  // namespace Common
