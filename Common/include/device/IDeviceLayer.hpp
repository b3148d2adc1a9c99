#pragma once

#include <memory>

#include "device/IAcquiredLock.hpp"

namespace DeviceLayer {
class IDeviceManager;
class IDeviceInstanceFactoryRegistry;
class IDeviceStateChangeHandler;
}  // namespace DeviceLayer

namespace Common {

// The backend's entry to the device layer.
class IDeviceLayer {
  public:
    virtual ~IDeviceLayer() = default;
    virtual void DisposeDevices() = 0;
    // Instance updates collect while the lock is held (a project recall) and are applied when
    // it is dropped.
    virtual std::shared_ptr<IAcquiredLock> AcquireInitializationLock() = 0;
    // Pending instance updates are applied first, further ones wait until the lock is dropped.
    virtual std::shared_ptr<IAcquiredLock> AcquireUpdateLock() = 0;
    virtual DeviceLayer::IDeviceManager& GetDeviceManager() = 0;
    virtual DeviceLayer::IDeviceInstanceFactoryRegistry& GetFactoryRegistry() = 0;
    virtual DeviceLayer::IDeviceStateChangeHandler& GetStateChangeHandler() = 0;
};

}  // namespace Common
