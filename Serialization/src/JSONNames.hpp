#pragma once

#include "OcaTypes.hpp"
#include "device/DeviceInstanceEntry.hpp"
#include "device/IDeviceManager.hpp"

namespace Serialization {

// The texts with which enumerations are written.

// "Active", "Incoming"; any other classification is "Unclassified".
const char* InstanceClassificationName(Common::InstanceClassification classification);
// "unmanaged", "virtual", "offline", "outofsync", "insync"; any other state is "notready".
const char* DeviceStateName(DeviceLayer::DeviceState state);
// "Unknown", "Valid", "UnderRange", "OverRange", "Error"; an empty text for other values.
const char* ReadingStateName(OCAModel::OcaSensorReadingState state);
// "found" or "lost".
const char* DiscoveryStatusName(bool found);

}  // namespace Serialization
