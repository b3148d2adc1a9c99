/*
 * Builds the bytes of one PDU. encode first checks the whole PDU and throws std::invalid_argument
 * before writing anything, then writes the header, then each message through the writeMessage
 * overload for its type. Sizes come before the data they measure, so both the PDU and its messages
 * write a zero first and patch it once the end is known.
 */
#include "Ocp1/Encoder.hpp"

#include <limits>
#include <stdexcept>

namespace Ocp1 {

namespace {

std::uint32_t checkedSize(std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument("OCP.1 size over 4 GiB");
    }
    return static_cast<std::uint32_t>(size);
}

// Every message starts with its own size, which counts the size field itself.
class SizedMessage {
  public:
    // Notes where the message begins and holds its place with four zero bytes.
    explicit SizedMessage(Writer& w) : w_(w), start_(w.size()) { w_.u32(0); }
    // Must be called after the last field; there is no destructor to do it, and without it the
    // size stays 0. A command without parameters gives 4 + 4 + 4 + 4 + 1 = 17.
    void finish() { w_.patchU32(start_, checkedSize(w_.size() - start_)); }

  private:
    Writer& w_;
    std::size_t start_;
};

void writeMessage(Writer& w, const Command& command) {
    SizedMessage sized(w);
    w.u32(command.handle);
    w.objectNumber(command.target);
    w.elementId(command.method);
    // The count is taken from the command as given; it is not checked against the parameter bytes,
    // which are already encoded.
    w.u8(command.parameterCount);
    w.raw(command.parameters);
    sized.finish();
}

void writeMessage(Writer& w, const Response& response) {
    SizedMessage sized(w);
    w.u32(response.handle);
    w.status(response.status);
    w.u8(response.parameterCount);
    w.raw(response.parameters);
    sized.finish();
}

void writeMessage(Writer& w, const Notification& notification) {
    SizedMessage sized(w);
    w.objectNumber(notification.target);
    w.elementId(notification.method);
    w.u8(2);  // the context and the event data
    w.blob(notification.context);
    w.objectNumber(notification.eventData.event.emitter);
    w.elementId(notification.eventData.event.id);
    // The event data carries no length of its own; it runs to the end of the message, so it has to
    // come last.
    w.raw(notification.eventData.data);
    sized.finish();
}

void writeMessage(Writer& w, const Notification2& notification) {
    SizedMessage sized(w);
    w.objectNumber(notification.event.emitter);
    w.elementId(notification.event.id);
    w.u8(static_cast<std::uint8_t>(notification.type));
    w.raw(notification.data);
    sized.finish();
}

void writeMessage(Writer& w, const KeepAlive& keepAlive) {
    // A keep-alive has no size field and no unit on the wire: its length tells the unit. 5 seconds
    // is 00 05, 500 milliseconds is 00 00 01 F4.
    if (keepAlive.unit == KeepAlive::Unit::Seconds) {
        if (keepAlive.value > std::numeric_limits<std::uint16_t>::max()) {
            throw std::invalid_argument("keep-alive seconds over 65535");
        }
        w.u16(static_cast<std::uint16_t>(keepAlive.value));
    } else {
        w.u32(keepAlive.value);
    }
}

}  // namespace

Bytes encode(const Pdu& pdu) {
    if (pdu.messages.size() > std::numeric_limits<std::uint16_t>::max()) {
        throw std::invalid_argument("more messages than a PDU counts");
    }
    if (pdu.type == MessageType::KeepAlive && pdu.messages.size() != 1) {
        throw std::invalid_argument("a keep-alive PDU holds exactly one keep-alive");
    }
    // Without this check a message would be written in its own layout under a header that
    // announces another.
    for (const Message& message : pdu.messages) {
        if (!carries(pdu.type, message)) {
            throw std::invalid_argument("message does not match the PDU's message type");
        }
    }
    Writer w;
    w.u8(kSyncByte);
    w.u16(kProtocolVersion);
    w.u32(0);  // PDU size, patched below
    w.u8(static_cast<std::uint8_t>(pdu.type));
    w.u16(static_cast<std::uint16_t>(pdu.messages.size()));
    for (const Message& message : pdu.messages) {
        std::visit([&w](const auto& m) { writeMessage(w, m); }, message);
    }
    // The size sits at offset 3, after the sync byte and the two version bytes, and leaves out the
    // sync byte. One 17-byte command after the 10 header bytes makes 27 bytes and a size of 26.
    w.patchU32(3, checkedSize(w.size() - 1));
    return w.take();
}

}  // namespace Ocp1
