#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "data/Bytes.hpp"

namespace Common {

// Raised when a text is not valid Base64 as project packages carry it.
class Base64Exception : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Standard Base64 ("A"-"Z", "a"-"z", "0"-"9", "+", "/") without line breaks, padded with "=" to a
// multiple of 4 characters. Empty bytes give an empty text.
std::string encodeBase64(const Bytes& data);

// Decodes text written by encodeBase64. The length must be a multiple of 4, every character must
// be in the alphabet (whitespace is not skipped), and "=" may only pad the end: one or two of them
// as the last characters. Bits below the last whole byte are ignored. Throws Base64Exception.
Bytes decodeBase64(std::string_view text);

}  // namespace Common
