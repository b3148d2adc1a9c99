/*
 * Cuts a byte stream into PDUs, whatever the sizes of the chunks passed to feed. Bytes gather in
 * buffer_ across calls: the header one byte at a time, with checks on the way, then the body in
 * runs as long as the chunk allows. A full buffer goes to decodePduBody and is emptied for the
 * next PDU. The first error is kept in error_ and ends decoding for good.
 */
#include "Ocp1/Decoder.hpp"

#include <algorithm>
#include <string>

#include "PduBody.hpp"

namespace Ocp1 {

namespace {

// Offsets in a PDU, counting the sync byte.
constexpr std::size_t kVersionEnd = 3;
constexpr std::size_t kSizeEnd = 7;
constexpr std::size_t kTypeEnd = 8;
constexpr std::size_t kHeaderEnd = 1 + kHeaderSize;

// The result is 32 bits wide, so width may be at most 4.
std::uint32_t bigEndianAt(const Bytes& bytes, std::size_t offset, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | bytes[offset + i];
    return value;
}

}  // namespace

// Checks each header field as soon as its last byte is in, so that a broken stream is
// reported without waiting for bytes that may never come.
void Decoder::checkHeaderSoFar() {
    const std::size_t have = buffer_.size();
    // The tests use == because feed calls this after every single header byte; adding several
    // bytes at once would skip checks.
    if (have == 1 && buffer_[0] != kSyncByte) {
        throw DecodeError(DecodeErrorKind::BadSync,
                          "first byte " + std::to_string(buffer_[0]) + " is not 0x3B");
    }
    if (have == kVersionEnd) {
        const std::uint32_t version = bigEndianAt(buffer_, 1, 2);
        if (version != kProtocolVersion) {
            throw DecodeError(DecodeErrorKind::UnsupportedVersion,
                              "protocol version " + std::to_string(version));
        }
    }
    if (have == kSizeEnd) {
        const std::uint32_t size = bigEndianAt(buffer_, 3, 4);
        if (size < kHeaderSize) {
            throw DecodeError(DecodeErrorKind::SizeMismatch,
                              "PDU size " + std::to_string(size) + " smaller than its header");
        }
        // Rejecting the size here, before any body byte is stored, keeps buffer_ from growing past
        // the maximum.
        if (size > maxPduSize_) {
            throw DecodeError(DecodeErrorKind::PduTooLarge, "PDU size " + std::to_string(size) +
                                                                " over the maximum " +
                                                                std::to_string(maxPduSize_));
        }
        pduSize_ = size;
    }
    if (have == kTypeEnd && buffer_[7] > static_cast<std::uint8_t>(MessageType::Notification2)) {
        throw DecodeError(DecodeErrorKind::UnknownMessageType,
                          "message type " + std::to_string(buffer_[7]));
    }
}

void Decoder::finishPdu(Result& result) {
    // The cast relies on checkHeaderSoFar having refused type bytes above Notification2.
    const auto type = static_cast<MessageType>(buffer_[7]);
    const auto messageCount = static_cast<std::uint16_t>(bigEndianAt(buffer_, 8, 2));
    result.pdus.push_back(
        decodePduBody(type, messageCount, std::span(buffer_).subspan(kHeaderEnd)));
    // Clearing is possible because the decoded messages hold copies of their bytes, not views into
    // buffer_.
    buffer_.clear();
    pduSize_ = 0;
}

Decoder::Result Decoder::feed(std::span<const std::uint8_t> bytes) {
    Result result;
    // After an error the position in the stream is lost, so later calls repeat the error and
    // ignore their bytes.
    if (error_) {
        result.error = error_;
        return result;
    }
    try {
        std::size_t at = 0;
        while (at < bytes.size()) {
            if (buffer_.size() < kHeaderEnd) {
                buffer_.push_back(bytes[at++]);
                checkHeaderSoFar();
            } else {
                // The size does not count the sync byte, hence the 1. With a size of 26 and 12
                // bytes buffered, 1 + 26 - 12 = 15 are wanted. The minimum size check keeps this
                // from wrapping.
                const std::size_t wanted = 1 + std::size_t{pduSize_} - buffer_.size();
                const std::size_t take = std::min(wanted, bytes.size() - at);
                buffer_.insert(buffer_.end(), bytes.begin() + at, bytes.begin() + at + take);
                at += take;
            }
            // Tested after both branches, since a PDU without a body is complete with its last
            // header byte.
            if (buffer_.size() >= kHeaderEnd && buffer_.size() == 1 + std::size_t{pduSize_}) {
                finishPdu(result);
            }
        }
    } catch (const DecodeError& e) {
        // PDUs finished earlier in this call stay in the result beside the error.
        error_ = e;
        buffer_.clear();
        result.error = e;
    }
    return result;
}

}  // namespace Ocp1
