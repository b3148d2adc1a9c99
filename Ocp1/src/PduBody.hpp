#pragma once

#include <cstdint>
#include <span>

#include "Ocp1/Messages.hpp"

namespace Ocp1 {

// The messages of one PDU whose header is already checked: the bytes after the header must
// hold exactly messageCount messages of the type. Throws DecodeError otherwise.
Pdu decodePduBody(MessageType type, std::uint16_t messageCount, std::span<const std::uint8_t> body);

}  // namespace Ocp1
