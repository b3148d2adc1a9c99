/*
 * Turns values into big-endian bytes and back. Writer grows a buffer it owns, which the caller
 * copies or takes at the end; Reader walks a span it does not own and moves position_ forward with
 * each read. Lists and maps are a uint16 count followed by the items, with the item format
 * supplied by the caller as a function that gets the same Writer or Reader. The two classes mirror
 * each other, so a change to one method needs the same change in its counterpart.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Ocp1/DecodeError.hpp"

namespace Ocp1 {

using Bytes = std::vector<std::uint8_t>;
using ObjectNumber = std::uint32_t;

// A class element id: the level in the class tree that defines it and its index there.
struct ElementId {
    std::uint16_t defLevel = 0;
    std::uint16_t index = 0;
    // The method, property and event ids below are aliases of this one type, so the compiler does
    // not catch one passed in place of another.
    friend bool operator==(const ElementId&, const ElementId&) = default;
};
using MethodId = ElementId;
using PropertyId = ElementId;
using EventId = ElementId;

// Equality covers the version too: the same class path with another version compares unequal.
struct ClassIdentification {
    std::vector<std::uint16_t> classId;  // one field per level of the class tree
    std::uint16_t classVersion = 0;
    friend bool operator==(const ClassIdentification&, const ClassIdentification&) = default;
};

// The numbers are the bytes on the wire. Reader::status accepts everything from 0 up to
// PermissionDenied, so a value added after it needs that bound moved, and a gap in the numbering
// would let an unnamed status through.
enum class Status : std::uint8_t {
    OK = 0,
    ProtocolVersionError = 1,
    DeviceError = 2,
    Locked = 3,
    BadFormat = 4,
    BadONo = 5,
    ParameterError = 6,
    ParameterOutOfRange = 7,
    NotImplemented = 8,
    InvalidRequest = 9,
    ProcessingFailed = 10,
    BadMethod = 11,
    PartiallySucceeded = 12,
    Timeout = 13,
    BufferOverflow = 14,
    PermissionDenied = 15,
};

// Appends values in network byte order.
class Writer {
  public:
    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void u16(std::uint16_t value) { unsignedBigEndian(value, 2); }
    void u32(std::uint32_t value) { unsignedBigEndian(value, 4); }
    void u64(std::uint64_t value) { unsignedBigEndian(value, 8); }
    // The signed writers convert to the unsigned type of the same width, which keeps the two's
    // complement bits: -2 becomes FE here and FF FE in i16.
    void i8(std::int8_t value) { u8(static_cast<std::uint8_t>(value)); }
    void i16(std::int16_t value) { u16(static_cast<std::uint16_t>(value)); }
    void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
    void i64(std::int64_t value) { u64(static_cast<std::uint64_t>(value)); }
    void f32(float value);
    void f64(double value);
    void boolean(bool value) { u8(value ? 1 : 0); }
    // Throws std::invalid_argument when the text is not valid UTF-8 or too long to count.
    void string(std::string_view utf8);
    // Throws std::invalid_argument when the blob is longer than a uint16 count.
    void blob(std::span<const std::uint8_t> data);
    // No length is written, so the reader must learn it elsewhere, for example from an enclosing
    // size. The data must not point into this writer's own buffer, which may be reallocated by the
    // insert.
    void raw(std::span<const std::uint8_t> data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
    }
    void objectNumber(ObjectNumber value) { u32(value); }
    void elementId(ElementId id);
    void classIdentification(const ClassIdentification& value);
    void status(Status value) { u8(static_cast<std::uint8_t>(value)); }

    template <typename T, typename WriteItem>
    void list(const std::vector<T>& items, WriteItem writeItem) {
        // The count goes first and throws std::invalid_argument above 65535, before any part of
        // the list is written.
        count(items.size());
        for (const T& item : items) writeItem(*this, item);
    }

    template <typename K, typename V, typename WriteKey, typename WriteValue>
    void map(const std::map<K, V>& items, WriteKey writeKey, WriteValue writeValue) {
        count(items.size());
        // std::map iterates in key order, so equal maps give equal bytes.
        for (const auto& [key, value] : items) {
            writeKey(*this, key);
            writeValue(*this, value);
        }
    }

    // Overwrites four bytes already written at offset (for sizes known only afterwards).
    void patchU32(std::size_t offset, std::uint32_t value);

    // Also the offset at which the next value will land; keep it before writing a placeholder to
    // be filled by patchU32.
    std::size_t size() const { return bytes_.size(); }
    const Bytes& bytes() const { return bytes_; }
    // Moves the buffer out without a copy; treat the writer as used up afterwards.
    Bytes take() { return std::move(bytes_); }

  private:
    void unsignedBigEndian(std::uint64_t value, int width);
    void count(std::size_t n);

    Bytes bytes_;
};

// Reads values in network byte order; throws DecodeError (Truncated) when a value runs past
// the end and (InvalidValue) on bytes that are no value of the type.
class Reader {
  public:
    // The bytes are borrowed: they must outlive the reader and the spans that raw returns.
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t u8() { return static_cast<std::uint8_t>(unsignedBigEndian(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(unsignedBigEndian(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(unsignedBigEndian(4)); }
    std::uint64_t u64() { return unsignedBigEndian(8); }
    // The reverse of the signed writers: the byte FE converts back to -2.
    std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    float f32();
    double f64();
    bool boolean();
    std::string string();
    Bytes blob();
    // Returns a view into the input, not a copy, and moves past it.
    std::span<const std::uint8_t> raw(std::size_t length);
    ObjectNumber objectNumber() { return u32(); }
    ElementId elementId();
    ClassIdentification classIdentification();
    Status status();

    template <typename ReadItem>
    auto list(ReadItem readItem) -> std::vector<decltype(readItem(*this))> {
        const std::uint16_t n = u16();
        std::vector<decltype(readItem(*this))> items;
        // Nothing is reserved from the count, so storage grows only as items are really read. A
        // count larger than the data ends in the DecodeError of the first item that does not fit.
        for (std::uint16_t i = 0; i < n; ++i) items.push_back(readItem(*this));
        return items;
    }

    template <typename ReadKey, typename ReadValue>
    auto map(ReadKey readKey, ReadValue readValue)
        -> std::map<decltype(readKey(*this)), decltype(readValue(*this))> {
        const std::uint16_t n = u16();
        std::map<decltype(readKey(*this)), decltype(readValue(*this))> items;
        for (std::uint16_t i = 0; i < n; ++i) {
            // Key and value are read in separate statements because the order in which function
            // arguments are evaluated is not fixed, and the key comes first on the wire.
            auto key = readKey(*this);
            auto value = readValue(*this);
            // emplace leaves the map unchanged when the key is there already; a repeat is reported
            // rather than silently dropping the second value.
            if (!items.emplace(std::move(key), std::move(value)).second) {
                throw DecodeError(DecodeErrorKind::InvalidValue, "map key repeated");
            }
        }
        return items;
    }

    // Cannot wrap below zero, because reads check the length before position_ moves.
    std::size_t remaining() const { return bytes_.size() - position_; }
    std::size_t position() const { return position_; }

  private:
    std::uint64_t unsignedBigEndian(int width);
    void need(std::size_t length, const char* what) const;

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

}  // namespace Ocp1
