#pragma once

#include <memory>

namespace Common {

class IDeviceInstance;

// An instance together with its device's lock, held for as long as this object lives. It must be
// released on the thread that acquired it.
class ILockedDeviceInstance {
  public:
    virtual std::shared_ptr<IDeviceInstance> GetInstance() = 0;
    virtual ~ILockedDeviceInstance() = default;
};

}  // namespace Common
