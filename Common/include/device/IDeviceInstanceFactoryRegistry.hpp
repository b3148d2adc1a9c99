#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "device/IDeviceInstanceFactory.hpp"

namespace DeviceLayer {

// The instance factory the device extension registered for each device type. Safe to call from
// any thread; its mutex is a leaf lock.
class IDeviceInstanceFactoryRegistry {
  public:
    class DeviceInstanceFactoryNotFoundException : public std::runtime_error {
      public:
        explicit DeviceInstanceFactoryNotFoundException(const std::string& typeId)
            : std::runtime_error("No device instance factory for type '" + typeId + "'."),
              typeId_(typeId) {}
        // The type identifier that was looked up.
        const std::string& GetTypeID() const { return typeId_; }

      private:
        std::string typeId_;
    };

    virtual void Clear() = 0;
    // Stores the factory under its type identifier, replacing a factory of the same type.
    virtual void RegisterFactory(
        const std::shared_ptr<Common::IDeviceInstanceFactory>& factory) = 0;
    virtual void UnregisterFactory(const std::string& typeId) = 0;
    // Raises DeviceInstanceFactoryNotFoundException for an unknown type.
    virtual std::shared_ptr<Common::IDeviceInstanceFactory> GetFactory(
        const std::string& typeId) = 0;

  protected:
    // The owner deletes the registry as its concrete class, never through this interface.
    ~IDeviceInstanceFactoryRegistry() = default;
};

}  // namespace DeviceLayer
