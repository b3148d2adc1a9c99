#pragma once

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/IDevice.hpp"
#include "device/IDeviceInstance.hpp"

namespace DeviceLayer {

// The state of a device as the device manager reports it.
enum class DeviceState : std::uint8_t {
    NotReady = 0,
    Unmanaged = 1,
    Virtual = 2,
    Offline = 3,
    OutOfSync = 4,
    InSync = 5,
    // A managed device with an incompatible instance.
    Incompatible = 6,
};

// How a device that came back out of sync is brought in sync again: which of its two
// configurations, the service's (the project's) or the one the device reports, wins. The values
// are fixed: they are the numbers the application's requests stand for.
enum class OutOfSyncResolution : int {
    // The service's configuration wins: the device takes over the active settings.
    KeepProjectSettings = 0,
    // The device's configuration wins: its instance becomes the active one as it is.
    TakeDeviceSettings = 1,
};

// Finds, creates, manages, unmanages and reports devices. Managed devices belong to the current
// project; unmanaged ones are merely present on the network.
class IDeviceManager {
  public:
    class DeviceNotFoundException : public std::runtime_error {
      public:
        DeviceNotFoundException() : std::runtime_error("Device not found.") {}
    };

    virtual std::shared_ptr<Common::IDevice> CreateVirtualDevice(const std::string& typeId) = 0;
    virtual void DisposeDevices() = 0;
    // Raises DeviceNotFoundException.
    virtual std::shared_ptr<Common::IDevice> GetDevice(const boost::uuids::uuid& uuid) = 0;
    // The managed repository first, then the unmanaged one.
    virtual std::weak_ptr<Common::IDevice> FindDevice(const boost::uuids::uuid& uuid) = 0;
    virtual std::weak_ptr<Common::IDevice> FindManagedDevice(const boost::uuids::uuid& uuid) = 0;
    virtual std::weak_ptr<Common::IDevice> FindUnmanagedDevice(const boost::uuids::uuid& uuid) = 0;
    // The device whose instance list contains the instance; raises DeviceNotFoundException.
    virtual std::shared_ptr<Common::IDevice> GetDeviceOfInstance(
        const Common::IDeviceInstance& instance) = 0;
    virtual DeviceState GetDeviceState(const boost::uuids::uuid& uuid) = 0;
    // Managed UUIDs followed by unmanaged UUIDs.
    virtual std::vector<boost::uuids::uuid> GetDeviceUUIDs() = 0;
    virtual void UnmanageAllDevices() = 0;
    virtual void ManageDevice(const boost::uuids::uuid& uuid) = 0;
    virtual void UnmanageDevice(const boost::uuids::uuid& uuid) = 0;
    virtual std::vector<boost::uuids::uuid> GetManagedDeviceUUIDs() = 0;
    virtual std::vector<boost::uuids::uuid> GetUnmanagedDeviceUUIDs() = 0;
    // Raises std::runtime_error for a value that is no OutOfSyncResolution.
    virtual void ResolveOutOfSync(const boost::uuids::uuid& uuid,
                                  OutOfSyncResolution resolution) = 0;
    virtual ~IDeviceManager() = default;
};

}  // namespace DeviceLayer
