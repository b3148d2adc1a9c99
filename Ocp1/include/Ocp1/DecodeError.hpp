#pragma once

#include <stdexcept>
#include <string>

namespace Ocp1 {

// Why bytes from the wire could not be decoded.
enum class DecodeErrorKind {
    Truncated,           // a value runs past the end of its message or PDU
    InvalidValue,        // bytes that no value of the type has (bad UTF-8, boolean 2, ...)
    BadSync,             // a PDU does not start with the sync byte
    UnsupportedVersion,  // protocol version other than the one we speak
    UnknownMessageType,  // message type byte outside the known types
    SizeMismatch,        // sizes or counts disagree with the bytes present
    PduTooLarge,         // PDU size above the decoder's maximum
};

const char* toString(DecodeErrorKind kind);

class DecodeError : public std::runtime_error {
  public:
    DecodeError(DecodeErrorKind kind, const std::string& what)
        : std::runtime_error(std::string(toString(kind)) + ": " + what), kind_(kind) {}

    DecodeErrorKind kind() const { return kind_; }

  private:
    DecodeErrorKind kind_;
};

}  // namespace Ocp1
