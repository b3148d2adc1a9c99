#pragma once

#include <charconv>
#include <string>

namespace BRAL {

// `value` in fixed notation with one digit after the decimal point (8.26 gives "8.3"), the same
// whatever locale the process runs in.
inline std::string fixedOneDecimal(float value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return std::string(buffer, result.ptr);
}

}  // namespace BRAL
