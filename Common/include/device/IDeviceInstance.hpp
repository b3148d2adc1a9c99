#pragma once

#include <cstdint>
#include <string>

#include "IOcaDevice.hpp"
#include "data/Bytes.hpp"

namespace Common {

// What an instance reports about itself. Any other value is an error of the extension.
enum class InstanceState : std::uint8_t {
    NotReady = 0,
    // Live and usable.
    Ready = 1,
    Offline = 2,
    // No hardware behind it.
    Virtual = 3,
    Incompatible = 4,
};

// One realisation of a device, implemented by the device extension. It is also the root of the
// instance's OCA object tree. Callers hold the device lock while they use it.
class IDeviceInstance : public OCAModel::IOcaDevice {
  public:
    // The text from which the device UUID is derived; the same text the extension reports when
    // it discovers the device.
    virtual std::string GetDeviceIdentifier() = 0;
    // Brings the instance up to date; its state may change.
    virtual void Update() = 0;
    // Whether `other` agrees with this instance well enough to take its place.
    virtual bool Matches(IDeviceInstance& other) = 0;
    // Called with true when a live device leaves the managed devices.
    virtual void SetUnmanaged(bool unmanaged) = 0;
    virtual InstanceState GetInstanceState() = 0;
    // The instance's settings as an opaque block that Recall accepts.
    virtual Bytes Store() = 0;
    virtual void Recall(const Bytes& data) = 0;
};

}  // namespace Common
