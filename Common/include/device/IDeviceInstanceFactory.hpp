#pragma once

#include <memory>
#include <string>

namespace Common {

class IDeviceInstance;

// Creates the instances of one device type; implemented by the device extension.
class IDeviceInstanceFactory {
  public:
    virtual std::shared_ptr<IDeviceInstance> CreateInstance() = 0;
    // The device type identifier this factory serves.
    virtual std::string GetTypeID() = 0;
    virtual ~IDeviceInstanceFactory() = default;
};

}  // namespace Common
