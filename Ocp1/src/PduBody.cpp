/*
 * Decodes the part of a PDU after its header. decodePduBody sends a keep-alive to its own reader
 * and otherwise loops over the messages, where readSizedMessage takes the size, cuts out exactly
 * that many bytes and hands them to the reader for the type. The message readers copy what they
 * keep, so the result does not depend on the input buffer. Bytes that are missing or left over end
 * in a DecodeError, and no partial PDU is returned.
 */
#include "PduBody.hpp"

#include <string>

namespace Ocp1 {

namespace {

// A message's size includes these four bytes, as written by SizedMessage in the encoder.
constexpr std::uint32_t kSizeFieldLength = 4;

Command readCommand(Reader& r) {
    Command command;
    command.handle = r.u32();
    command.target = r.objectNumber();
    command.method = r.elementId();
    command.parameterCount = r.u8();
    // The rest of the message is the parameters. They stay encoded, because their types depend on
    // the method, and the count is not compared with them.
    const auto parameters = r.raw(r.remaining());
    command.parameters.assign(parameters.begin(), parameters.end());
    return command;
}

Response readResponse(Reader& r) {
    Response response;
    response.handle = r.u32();
    response.status = r.status();
    response.parameterCount = r.u8();
    const auto parameters = r.raw(r.remaining());
    response.parameters.assign(parameters.begin(), parameters.end());
    return response;
}

Notification readNotification(Reader& r) {
    Notification notification;
    notification.target = r.objectNumber();
    notification.method = r.elementId();
    const std::uint8_t parameterCount = r.u8();
    // Both parameters are read below in a fixed layout, so another count would mean that the bytes
    // do not fit it.
    if (parameterCount != 2) {
        throw DecodeError(DecodeErrorKind::InvalidValue,
                          "notification with " + std::to_string(parameterCount) +
                              " parameters, expected context and event data");
    }
    // The context carries its own uint16 length, which is what separates it from the event data
    // that follows.
    notification.context = r.blob();
    notification.eventData.event.emitter = r.objectNumber();
    notification.eventData.event.id = r.elementId();
    const auto data = r.raw(r.remaining());
    notification.eventData.data.assign(data.begin(), data.end());
    return notification;
}

Notification2 readNotification2(Reader& r) {
    Notification2 notification;
    notification.event.emitter = r.objectNumber();
    notification.event.id = r.elementId();
    const std::uint8_t type = r.u8();
    // Checked before the cast, so that the enum does not hold a value beyond its last name.
    if (type > static_cast<std::uint8_t>(Notification2::Type::Exception)) {
        throw DecodeError(DecodeErrorKind::InvalidValue,
                          "notification type " + std::to_string(type));
    }
    notification.type = static_cast<Notification2::Type>(type);
    const auto data = r.raw(r.remaining());
    notification.data.assign(data.begin(), data.end());
    return notification;
}

Message readSizedMessage(MessageType type, Reader& body, std::uint16_t index) {
    const std::uint32_t size = body.u32();
    // Also keeps the subtractions below from wrapping: a size of 3 would otherwise turn into a
    // huge length.
    if (size < kSizeFieldLength) {
        throw DecodeError(DecodeErrorKind::SizeMismatch, "message " + std::to_string(index) +
                                                             " size " + std::to_string(size) +
                                                             " smaller than its size field");
    }
    if (size - kSizeFieldLength > body.remaining()) {
        throw DecodeError(DecodeErrorKind::SizeMismatch, "message " + std::to_string(index) +
                                                             " size " + std::to_string(size) +
                                                             " runs past the PDU");
    }
    // A reader of its own confines the message to its stated size. A command of size 10 leaves 6
    // bytes: the handle takes 4, the target finds 2 and throws Truncated instead of reading into
    // the next message.
    Reader r(body.raw(size - kSizeFieldLength));
    switch (type) {
        case MessageType::Command:
        case MessageType::CommandResponseRequired:
            return readCommand(r);
        case MessageType::Response:
            return readResponse(r);
        case MessageType::Notification:
            return readNotification(r);
        case MessageType::Notification2:
            return readNotification2(r);
        // Keep-alives have no size field and are handled in decodePduBody before it comes to this.
        case MessageType::KeepAlive:
            break;
    }
    throw DecodeError(DecodeErrorKind::UnknownMessageType, "no sized message of this type");
}

KeepAlive readKeepAlive(std::uint16_t messageCount, std::span<const std::uint8_t> body) {
    if (messageCount != 1) {
        throw DecodeError(DecodeErrorKind::SizeMismatch,
                          "keep-alive PDU with " + std::to_string(messageCount) + " messages");
    }
    Reader r(body);
    KeepAlive keepAlive;
    // The length is the only sign of the unit: two bytes are seconds, four are milliseconds.
    if (body.size() == 2) {
        keepAlive.unit = KeepAlive::Unit::Seconds;
        keepAlive.value = r.u16();
    } else if (body.size() == 4) {
        keepAlive.unit = KeepAlive::Unit::Milliseconds;
        keepAlive.value = r.u32();
    } else {
        throw DecodeError(DecodeErrorKind::SizeMismatch,
                          "keep-alive of " + std::to_string(body.size()) + " bytes");
    }
    return keepAlive;
}

}  // namespace

Pdu decodePduBody(MessageType type, std::uint16_t messageCount,
                  std::span<const std::uint8_t> body) {
    Pdu pdu;
    pdu.type = type;
    if (type == MessageType::KeepAlive) {
        pdu.messages.emplace_back(readKeepAlive(messageCount, body));
        return pdu;
    }
    Reader r(body);
    for (std::uint16_t i = 0; i < messageCount; ++i) {
        // Tells a wrong message count apart from a message that is cut off; without it the size
        // read would throw Truncated. One to three leftover bytes still do. A count of 0 with an
        // empty body is accepted and gives a PDU without messages.
        if (r.remaining() == 0) {
            throw DecodeError(DecodeErrorKind::SizeMismatch,
                              "message count " + std::to_string(messageCount) + " but only " +
                                  std::to_string(i) + " messages in the PDU");
        }
        pdu.messages.push_back(readSizedMessage(type, r, i));
    }
    // The count and the sizes must account for the whole body, so extra bytes are an error and not
    // padding.
    if (r.remaining() != 0) {
        throw DecodeError(DecodeErrorKind::SizeMismatch,
                          std::to_string(r.remaining()) + " bytes after the last message");
    }
    return pdu;
}

}  // namespace Ocp1
