/*
 * Packs and unpacks property change data, picks the unit of a keep-alive, and tells which message
 * type belongs in which PDU type, a rule encode relies on.
 */
#include "Ocp1/Messages.hpp"

namespace Ocp1 {

Bytes PropertyChanged::encode() const {
    Writer w;
    w.elementId(property);
    w.raw(value);
    w.u8(static_cast<std::uint8_t>(changeType));
    return w.take();
}

PropertyChanged PropertyChanged::decode(std::span<const std::uint8_t> data) {
    Reader r(data);
    PropertyChanged result;
    result.property = r.elementId();
    if (r.remaining() < 1) {
        throw DecodeError(DecodeErrorKind::Truncated, "property change without change type");
    }
    // The value has no length on the wire: it is whatever lies between the 4-byte id and the final
    // change type byte. Of 7 bytes, 2 are the value. The check above keeps the subtraction from
    // wrapping.
    const auto value = r.raw(r.remaining() - 1);
    result.value.assign(value.begin(), value.end());
    const std::uint8_t changeType = r.u8();
    if (changeType < 1 || changeType > 6) {
        throw DecodeError(DecodeErrorKind::InvalidValue,
                          "property change type " + std::to_string(changeType));
    }
    result.changeType = static_cast<PropertyChangeType>(changeType);
    return result;
}

KeepAlive KeepAlive::every(std::chrono::milliseconds period) {
    const auto ms = static_cast<std::uint32_t>(period.count());
    // Whole seconds that fit 16 bits use the short form: 5000 gives 5 seconds, 1500 stays in
    // milliseconds, and so does 65536000, as 65536 seconds do not fit.
    if (ms % 1000 == 0 && ms / 1000 <= 0xFFFF) return {Unit::Seconds, ms / 1000};
    return {Unit::Milliseconds, ms};
}

bool carries(MessageType type, const Message& message) {
    switch (type) {
        case MessageType::Command:
        // Both command types share one layout; the difference lies in the PDU header alone.
        case MessageType::CommandResponseRequired:
            return std::holds_alternative<Command>(message);
        case MessageType::Notification:
            return std::holds_alternative<Notification>(message);
        case MessageType::Response:
            return std::holds_alternative<Response>(message);
        case MessageType::KeepAlive:
            return std::holds_alternative<KeepAlive>(message);
        case MessageType::Notification2:
            return std::holds_alternative<Notification2>(message);
    }
    return false;
}

}  // namespace Ocp1
