#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "IJSONObject.hpp"
#include "IJSONSerializer.hpp"
#include "device/IDeviceManager.hpp"

namespace Serialization {

// Writes OCA objects, value records, devices, device instances and events as JSON values. The
// visitor is chosen by the object's most derived kind.
//
// Devices and device instances are written with what the device manager knows about them (public
// state, classification). The serialiser asks `DeviceManagerSource` for the device manager each
// time it writes one; without a source, or when it gives nothing, writing a device or an instance
// raises std::runtime_error. Everything else is written without it.
//
// One thread at a time; the caller holds the device lock of the instance whose objects it writes.
class JSONSerializer : public Common::IJSONSerializer {
  public:
    using DeviceManagerSource = std::function<std::shared_ptr<DeviceLayer::IDeviceManager>()>;

    JSONSerializer() = default;
    explicit JSONSerializer(DeviceManagerSource deviceManagerSource);

    // A copy of the value written by the last successful Serialize; null before the first.
    nlohmann::json GetJSON() override;
    // The value written by the last successful Serialize, moved out; null afterwards. A derived
    // serialiser that overrides GetJSON overrides this alike.
    nlohmann::json TakeJSON() override;
    // A new, empty JSONSerializer with the same device manager source. Serialisers of a derived
    // kind override it so that nested records are written by their own kind.
    std::shared_ptr<Common::IJSONSerializer> CreateSerializer() override;
    // Replaces the held value with the object's JSON. On failure the held value stays as it was:
    // std::runtime_error "Serialization of object type not supported." for an object of no known
    // kind, JSONSerializerException for the failures its codes describe.
    void Serialize(Common::IJSONObject& object) override;

    // The device manager for the device and instance visitors; raises std::runtime_error when
    // there is none.
    std::shared_ptr<DeviceLayer::IDeviceManager> GetDeviceManager() const;

  protected:
    const DeviceManagerSource& GetDeviceManagerSource() const { return deviceManagerSource_; }

  private:
    DeviceManagerSource deviceManagerSource_;
    nlohmann::json json_;
};

}  // namespace Serialization
