#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Ocp1::Utf8 {

// Byte length of the well-formed UTF-8 sequence that starts at bytes[0], or 0 when the
// bytes there are not one (bad lead byte, missing or bad continuation, overlong form,
// surrogate, or a code point above U+10FFFF).
std::size_t sequenceLength(std::span<const std::uint8_t> bytes);

}  // namespace Ocp1::Utf8
