#pragma once

#include "Ocp1/Messages.hpp"

namespace Ocp1 {

// The bytes of one PDU: sync byte, header and every message.
// Throws std::invalid_argument when a message does not belong in a PDU of its type, a
// keep-alive PDU does not hold exactly one keep-alive, a count does not fit its field, or
// the PDU would be larger than a uint32 size.
Bytes encode(const Pdu& pdu);

}  // namespace Ocp1
