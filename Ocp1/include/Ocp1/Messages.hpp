#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "Ocp1/Wire.hpp"

namespace Ocp1 {

inline constexpr std::uint8_t kSyncByte = 0x3B;
inline constexpr std::uint16_t kProtocolVersion = 1;
// Protocol version, PDU size, message type and message count: the header after the sync byte.
inline constexpr std::uint32_t kHeaderSize = 9;

enum class MessageType : std::uint8_t {
    Command = 0,
    CommandResponseRequired = 1,
    Notification = 2,
    Response = 3,
    KeepAlive = 4,
    Notification2 = 5,
};

// A method call; the PDU's message type tells whether the caller wants a response.
struct Command {
    std::uint32_t handle = 0;
    ObjectNumber target = 0;
    MethodId method;
    std::uint8_t parameterCount = 0;
    Bytes parameters;  // the encoded parameters, parameterCount of them
    friend bool operator==(const Command&, const Command&) = default;
};

struct Response {
    std::uint32_t handle = 0;
    Status status = Status::OK;
    std::uint8_t parameterCount = 0;
    Bytes parameters;
    friend bool operator==(const Response&, const Response&) = default;
};

struct Event {
    ObjectNumber emitter = 0;
    EventId id;
    friend bool operator==(const Event&, const Event&) = default;
};

// The event that fired and its event-specific data, left encoded (its layout depends on
// the event; see PropertyChanged for the common one).
struct EventData {
    Event event;
    Bytes data;
    friend bool operator==(const EventData&, const EventData&) = default;
};

// A notification to a subscriber: the subscriber's callback method, the context it gave
// when subscribing, and the event.
struct Notification {
    ObjectNumber target = 0;
    MethodId method;
    Bytes context;
    EventData eventData;
    friend bool operator==(const Notification&, const Notification&) = default;
};

// The later notification form: no subscriber method or context, only the event and its data
// (or, for an exception, why the subscription ended).
struct Notification2 {
    enum class Type : std::uint8_t { Event = 0, Exception = 1 };
    Event event;
    Type type = Type::Event;
    Bytes data;  // the event-specific data, or the exception data
    friend bool operator==(const Notification2&, const Notification2&) = default;
};

enum class PropertyChangeType : std::uint8_t {
    CurrentChanged = 1,
    MinChanged = 2,
    MaxChanged = 3,
    ItemAdded = 4,
    ItemChanged = 5,
    ItemDeleted = 6,
};

// Event-specific data of a property-changed event: the property, its new value (encoded as
// the property's type) and what changed.
struct PropertyChanged {
    PropertyId property;
    Bytes value;
    PropertyChangeType changeType = PropertyChangeType::CurrentChanged;
    friend bool operator==(const PropertyChanged&, const PropertyChanged&) = default;

    Bytes encode() const;
    // Throws DecodeError when the data is too short or the change type is unknown.
    static PropertyChanged decode(std::span<const std::uint8_t> data);
};

// The interval a peer promises to send something within; on the wire either whole seconds
// (uint16) or milliseconds (uint32), told apart by the PDU size.
struct KeepAlive {
    enum class Unit { Seconds, Milliseconds };
    Unit unit = Unit::Seconds;
    std::uint32_t value = 0;  // in unit; at most 65535 for seconds
    friend bool operator==(const KeepAlive&, const KeepAlive&) = default;

    // The keep-alive for `period`: in whole seconds where it is some, else in milliseconds.
    static KeepAlive every(std::chrono::milliseconds period);
    std::chrono::milliseconds period() const {
        return unit == Unit::Seconds ? std::chrono::milliseconds(value * 1000LL)
                                     : std::chrono::milliseconds(value);
    }
};

using Message = std::variant<Command, Response, Notification, KeepAlive, Notification2>;

struct Pdu {
    MessageType type = MessageType::Command;
    std::vector<Message> messages;
    friend bool operator==(const Pdu&, const Pdu&) = default;
};

// The message alternative a PDU of this type carries.
bool carries(MessageType type, const Message& message);

}  // namespace Ocp1
