#pragma once

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Common {

class IDeviceInstance;

// The role an instance plays in its device. The numbers are stored in device store blocks.
enum class InstanceClassification : std::int32_t {
    // The configuration in use; a device has exactly one active instance.
    Active = 0,
    // A realisation found on the network that may or may not agree with the active one.
    Incoming = 1,
    // An instance on its way out of the device.
    Unclassified = 2,
};

// "Active", "Incoming", "Unclassified"; an empty text for values outside the enumeration.
inline constexpr const char* instanceClassificationText(InstanceClassification classification) {
    switch (classification) {
        case InstanceClassification::Active:
            return "Active";
        case InstanceClassification::Incoming:
            return "Incoming";
        case InstanceClassification::Unclassified:
            return "Unclassified";
    }
    return "";
}

// One instance of a device as the device lists it. Handed out by value: a copy keeps the
// instance alive but is not updated when the device changes.
struct DeviceInstanceEntry {
    boost::uuids::uuid instanceId{};
    InstanceClassification classification = InstanceClassification::Unclassified;
    // Seconds since 1970-01-01 UTC.
    std::int64_t creationTime = 0;
    std::shared_ptr<IDeviceInstance> instance;
    // The lock of the device the entry belongs to.
    std::shared_ptr<std::recursive_mutex> lock;
};

}  // namespace Common
