/*
 * Gives each decode error kind a fixed text; the strings are literals, so callers may keep the
 * pointer and must not free it.
 */
#include "Ocp1/DecodeError.hpp"

namespace Ocp1 {

const char* toString(DecodeErrorKind kind) {
    switch (kind) {
        case DecodeErrorKind::Truncated:
            return "truncated";
        case DecodeErrorKind::InvalidValue:
            return "invalid value";
        case DecodeErrorKind::BadSync:
            return "bad sync byte";
        case DecodeErrorKind::UnsupportedVersion:
            return "unsupported protocol version";
        case DecodeErrorKind::UnknownMessageType:
            return "unknown message type";
        case DecodeErrorKind::SizeMismatch:
            return "size mismatch";
        case DecodeErrorKind::PduTooLarge:
            return "PDU too large";
    }
    // Reached only by a value outside the cases above, for example one cast from an integer.
    return "unknown error";
}

}  // namespace Ocp1
