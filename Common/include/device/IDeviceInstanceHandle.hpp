#pragma once

#include <exception>
#include <memory>

#include "device/ILockedDeviceInstance.hpp"

namespace Common {

// Names one instance of one device without keeping the instance alive.
class IDeviceInstanceHandle {
  public:
    // The named instance no longer exists.
    class NoDeviceInstanceException : public std::exception {
      public:
        const char* what() const noexcept override { return "No device instance."; }
    };

    // The instance with its device lock held; raises NoDeviceInstanceException when the instance
    // is gone.
    virtual std::shared_ptr<ILockedDeviceInstance> Lock() = 0;
    // Whether both handles name the same instance of the same device.
    virtual bool Equals(const IDeviceInstanceHandle& other) const = 0;
    virtual ~IDeviceInstanceHandle() = default;
};

}  // namespace Common
