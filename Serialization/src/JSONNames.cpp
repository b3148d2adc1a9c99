/*
 * Maps enumeration values, and the discovery flag, to the fixed texts used in the JSON output. The
 * functions return string literals, so the pointers stay valid for the whole run and callers need
 * not free them. The texts are part of the output format: changing one changes what clients
 * receive.
 */
#include "JSONNames.hpp"

namespace Serialization {

const char* InstanceClassificationName(Common::InstanceClassification classification) {
    switch (classification) {
        case Common::InstanceClassification::Active:
            return "Active";
        case Common::InstanceClassification::Incoming:
            return "Incoming";
        // Takes in values without a text of their own, so a classification added later is written
        // as "Unclassified" until it gets a case here.
        default:
            return "Unclassified";
    }
}

const char* DeviceStateName(DeviceLayer::DeviceState state) {
    switch (state) {
        case DeviceLayer::DeviceState::Unmanaged:
            return "unmanaged";
        case DeviceLayer::DeviceState::Virtual:
            return "virtual";
        case DeviceLayer::DeviceState::Offline:
            return "offline";
        case DeviceLayer::DeviceState::OutOfSync:
            return "outofsync";
        case DeviceLayer::DeviceState::InSync:
            return "insync";
        default:
            // Not ready, and an incompatible managed device, which has no text of its own.
            return "notready";
    }
}

const char* ReadingStateName(OCAModel::OcaSensorReadingState state) {
    switch (state) {
        case OCAModel::OcaSensorReadingState::Unknown:
            return "Unknown";
        case OCAModel::OcaSensorReadingState::Valid:
            return "Valid";
        case OCAModel::OcaSensorReadingState::UnderRange:
            return "UnderRange";
        case OCAModel::OcaSensorReadingState::OverRange:
            return "OverRange";
        case OCAModel::OcaSensorReadingState::Error:
            return "Error";
    }
    // Reached only by a value outside the five cases, such as a number cast to the enumeration.
    return "";
}

const char* DiscoveryStatusName(bool found) {
    return found ? "found" : "lost";
}

}  // namespace Serialization
