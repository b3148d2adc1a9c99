/*
 * Holds the parts of Writer and Reader that need more than a cast. Integers of all widths share
 * one shift loop per direction, and floating point goes through the integer of the same size.
 * Reads pass through need, directly or by way of raw, before position_ moves, so a short input
 * throws instead of reading past the end. Strings differ from blobs in their count: it is in
 * characters, not bytes, so both directions step through the UTF-8 to find where the text ends.
 */
#include "Ocp1/Wire.hpp"

#include <bit>
#include <limits>
#include <stdexcept>

#include "Utf8.hpp"

namespace Ocp1 {

namespace {
constexpr std::size_t kMaxCount = std::numeric_limits<std::uint16_t>::max();
}

void Writer::unsignedBigEndian(std::uint64_t value, int width) {
    // Starts with the top byte: for width 2 the shifts are 8 and 0, so 0x1234 gives 12 34.
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
        bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void Writer::count(std::size_t n) {
    // Checked before the cast, which would turn 65536 into 0 and leave the items uncounted.
    if (n > kMaxCount) throw std::invalid_argument("more items than a uint16 count holds");
    u16(static_cast<std::uint16_t>(n));
}

void Writer::f32(float value) {
    // Keeps the bit pattern rather than converting the number: 1.0f goes out as 3F 80 00 00.
    u32(std::bit_cast<std::uint32_t>(value));
}

void Writer::f64(double value) {
    u64(std::bit_cast<std::uint64_t>(value));
}

void Writer::string(std::string_view utf8) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size());
    // The whole text is checked and counted before anything is written, since the count comes
    // first and bad text must leave the buffer untouched. A two-byte character such as C3 A9
    // counts as 1.
    std::size_t codePoints = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = Utf8::sequenceLength(bytes.subspan(at));
        if (length == 0) throw std::invalid_argument("string is not valid UTF-8");
        at += length;
        ++codePoints;
    }
    count(codePoints);
    raw(bytes);
}

void Writer::blob(std::span<const std::uint8_t> data) {
    count(data.size());
    raw(data);
}

void Writer::elementId(ElementId id) {
    u16(id.defLevel);
    u16(id.index);
}

void Writer::classIdentification(const ClassIdentification& value) {
    list(value.classId, [](Writer& w, std::uint16_t field) { w.u16(field); });
    u16(value.classVersion);
}

void Writer::patchU32(std::size_t offset, std::uint32_t value) {
    // Patching only overwrites; the four bytes must have been written before, usually as a zero
    // placeholder.
    if (offset + 4 > bytes_.size()) throw std::out_of_range("patch past the written bytes");
    for (int i = 0; i < 4; ++i) {
        bytes_[offset + i] = static_cast<std::uint8_t>(value >> ((3 - i) * 8));
    }
}

void Reader::need(std::size_t length, const char* what) const {
    // Compares with what is left instead of adding length to position_, so a huge length cannot
    // overflow.
    if (length > remaining()) {
        throw DecodeError(DecodeErrorKind::Truncated, std::string(what) + " needs " +
                                                          std::to_string(length) + " bytes, " +
                                                          std::to_string(remaining()) + " left");
    }
}

std::uint64_t Reader::unsignedBigEndian(int width) {
    // Checked for the full width up front, so a failed read consumes nothing.
    need(static_cast<std::size_t>(width), "integer");
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | bytes_[position_++];
    return value;
}

float Reader::f32() {
    return std::bit_cast<float>(u32());
}

double Reader::f64() {
    return std::bit_cast<double>(u64());
}

bool Reader::boolean() {
    const std::uint8_t value = u8();
    if (value > 1) {
        throw DecodeError(DecodeErrorKind::InvalidValue, "boolean byte " + std::to_string(value));
    }
    return value == 1;
}

Status Reader::status() {
    const std::uint8_t value = u8();
    // Works as a range check because the Status values run without gaps from 0.
    if (value > static_cast<std::uint8_t>(Status::PermissionDenied)) {
        throw DecodeError(DecodeErrorKind::InvalidValue, "status " + std::to_string(value));
    }
    return static_cast<Status>(value);
}

std::string Reader::string() {
    const std::uint16_t codePoints = u16();
    // A look ahead: position_ stays just after the count until raw takes the text, once its length
    // in bytes is known.
    const auto rest = bytes_.subspan(position_);
    std::size_t length = 0;
    for (std::uint16_t i = 0; i < codePoints; ++i) {
        // The bytes ran out between two characters. This also keeps tail from being empty below.
        if (length >= rest.size()) {
            throw DecodeError(DecodeErrorKind::Truncated,
                              "string of " + std::to_string(codePoints) +
                                  " characters ends after " + std::to_string(i));
        }
        const std::size_t sequence = Utf8::sequenceLength(rest.subspan(length));
        if (sequence == 0) {
            // A lead byte whose continuation is cut off by the end is a truncation.
            const auto tail = rest.subspan(length);
            const std::uint8_t lead = tail[0];
            const std::size_t wanted = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            // True when the lead byte asks for more bytes than are left and those present are
            // proper continuations. The tail E2 82 wants 3 and has 2, so it is truncated; E2 28 is
            // invalid, because more input could not mend it. A stray continuation byte wants 1 and
            // is invalid too.
            bool continuationsSoFar = wanted > tail.size();
            for (std::size_t k = 1; continuationsSoFar && k < tail.size(); ++k) {
                continuationsSoFar = (tail[k] & 0xC0) == 0x80;
            }
            if (lead < 0xF8 && continuationsSoFar) {
                throw DecodeError(DecodeErrorKind::Truncated, "string ends inside a character");
            }
            throw DecodeError(DecodeErrorKind::InvalidValue, "string is not valid UTF-8");
        }
        length += sequence;
    }
    const auto text = raw(length);
    return std::string(text.begin(), text.end());
}

Bytes Reader::blob() {
    const std::uint16_t length = u16();
    const auto data = raw(length);
    return Bytes(data.begin(), data.end());
}

std::span<const std::uint8_t> Reader::raw(std::size_t length) {
    need(length, "byte run");
    // The view is taken before position_ moves, as it starts at the old position.
    const auto data = bytes_.subspan(position_, length);
    position_ += length;
    return data;
}

ElementId Reader::elementId() {
    ElementId id;
    // The level comes before the index, in the order Writer::elementId uses; swapping these reads
    // would still succeed but give a wrong id.
    id.defLevel = u16();
    id.index = u16();
    return id;
}

ClassIdentification Reader::classIdentification() {
    ClassIdentification value;
    // The list carries its own count, so the version is found right after the last field, however
    // deep the class is.
    value.classId = list([](Reader& r) { return r.u16(); });
    value.classVersion = u16();
    return value;
}

}  // namespace Ocp1
