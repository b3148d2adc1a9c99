#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "data/Bytes.hpp"

namespace VoskExtension {

// A packaged device as recallDevices receives it: either one of our own instance store blocks
// or a block of the application's earlier release (4-byte little-endian offset of the frame data,
// JSON header with "format" "BREM_LEGACY_JSON", "type_id" and "unique_id", then the frame as JSON).
struct DeviceBlock {
    std::string type;
    std::string identifier;
    bool legacy = false;
    // A device of a model the model table does not know (GenericInstance's block).
    bool generic = false;
    // The legacy frame; empty for our own blocks, which the instance reads itself.
    nlohmann::json frame;
};

inline constexpr const char* kLegacyFormat = "BREM_LEGACY_JSON";

// Raises Common::ExtensionException for a block that is neither.
DeviceBlock readDeviceBlock(const Common::Bytes& bytes);

}  // namespace VoskExtension
