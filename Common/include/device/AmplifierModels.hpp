#pragma once

#include <array>
#include <string_view>

namespace Common {

// The amplifier models of the product line, by the name under which a device announces its
// model. The names are also the device type identifiers of the device extension, and the
// application numbers its models by them; everything that names a model takes it from here.
inline constexpr std::array<std::string_view, 13> kAmplifierModelNames{
    "TX 3:9S",  "TX 6:9S",   "TX 7:9S", "TX 9:9S",  "TX 36:9S", "TX 69:9S", "VRA 3333N",
    "VRA 6666", "VRA 7777N", "9999 CW", "VRA 3H99", "VRA 6H99", "VRA 7H99"};

}  // namespace Common
