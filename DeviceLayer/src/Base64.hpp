#pragma once

#include <string>

#include "data/Bytes.hpp"

namespace DeviceLayer {

// Standard Base64 (RFC 4648 alphabet with "+" and "/") with "=" padding.
std::string base64Encode(const Common::Bytes& data);

// Decodes padded standard Base64. A length that is not a multiple of 4, a character outside the
// alphabet or misplaced padding raise std::invalid_argument. Bits after the last byte are ignored.
Common::Bytes base64Decode(const std::string& text);

}  // namespace DeviceLayer
