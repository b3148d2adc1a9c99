#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Ocp1/Messages.hpp"

namespace Ocp1 {

// Turns a byte stream, split anywhere, into PDUs. After the first error the stream can no
// longer be trusted to be in step, so the decoder stays failed and reports that error again.
class Decoder {
  public:
    // Largest PDU size field accepted (the bytes after the sync byte).
    static constexpr std::uint32_t kDefaultMaxPduSize = 64 * 1024;

    struct Result {
        std::vector<Pdu> pdus;             // every PDU completed by the fed bytes, in order
        std::optional<DecodeError> error;  // set once the stream is broken
    };

    explicit Decoder(std::uint32_t maxPduSize = kDefaultMaxPduSize) : maxPduSize_(maxPduSize) {}

    Result feed(std::span<const std::uint8_t> bytes);

    bool failed() const { return error_.has_value(); }
    // Bytes of an incomplete PDU held back; never more than one PDU of the maximum size.
    std::size_t buffered() const { return buffer_.size(); }

  private:
    void checkHeaderSoFar();
    void finishPdu(Result& result);

    std::uint32_t maxPduSize_;
    Bytes buffer_;
    std::uint32_t pduSize_ = 0;  // known once the header is complete
    std::optional<DecodeError> error_;
};

}  // namespace Ocp1
