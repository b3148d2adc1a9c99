#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Common {

// An opaque block of bytes: component settings, captured state, device store blocks.
using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesFromText(const std::string& text) {
    return Bytes(text.begin(), text.end());
}
inline std::string textFromBytes(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace Common
