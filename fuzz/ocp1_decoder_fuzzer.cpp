// Feeds arbitrary bytes to the OCP.1 streaming decoder, whole and in pieces.
//
// The first input byte n (modulo 16) says how many of the following bytes are piece lengths;
// the rest is the stream. The pieces cycle through those lengths (a zero length feeds nothing),
// and what is left once a whole cycle moves nothing goes in one piece.
//
// Checks: the pieces give the same PDUs and the same error (or none) as the whole stream; once
// failed, the decoder reports its error again and completes nothing; it never holds back more
// than one PDU of its maximum size; every PDU re-encodes and decodes again to an equal PDU; and
// the PDUs re-encoded one after another give back exactly the bytes they were decoded from. No
// exception may escape the decoder.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Ocp1/Decoder.hpp"
#include "Ocp1/Encoder.hpp"

namespace {

// Small, so that inputs of a few kilobytes reach it.
constexpr std::uint32_t kMaxPduSize = 1024;
constexpr std::size_t kMaxPieceLengths = 16;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

struct Outcome {
    std::vector<Ocp1::Pdu> pdus;
    std::optional<Ocp1::DecodeError> error;
};

bool sameError(const std::optional<Ocp1::DecodeError>& a,
               const std::optional<Ocp1::DecodeError>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->kind() == b->kind() && std::string(a->what()) == b->what();
}

// One feed, checked on its own: no exception escapes, the buffer stays within one PDU, and
// a failed decoder repeats its error and completes nothing.
void feedChecked(Ocp1::Decoder& decoder, std::span<const std::uint8_t> piece, Outcome& outcome) {
    const bool failedBefore = decoder.failed();
    Ocp1::Decoder::Result result;
    try {
        result = decoder.feed(piece);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "exception: %s\n", error.what());
        fail("feed raised an exception");
    } catch (...) {
        fail("feed raised a non-standard exception");
    }
    if (decoder.buffered() > 1 + std::size_t{kMaxPduSize}) {
        fail("the decoder holds more than one PDU of the maximum size");
    }
    if (result.error.has_value() != decoder.failed()) {
        fail("feed's error and failed() disagree");
    }
    if (failedBefore) {
        if (!result.pdus.empty()) fail("a failed decoder completed a PDU");
        if (!sameError(result.error, outcome.error)) fail("a failed decoder changed its error");
    } else if (outcome.error) {
        fail("an error that was not sticky");
    }
    for (auto& pdu : result.pdus) outcome.pdus.push_back(std::move(pdu));
    if (result.error) outcome.error = result.error;
}

Ocp1::Bytes encodeChecked(const Ocp1::Pdu& pdu) {
    try {
        return Ocp1::encode(pdu);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "exception: %s\n", error.what());
        fail("a decoded PDU does not encode");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    if (input.empty()) return 0;
    const std::size_t lengthCount = std::min<std::size_t>(input[0] % kMaxPieceLengths, size - 1);
    const auto lengths = input.subspan(1, lengthCount);
    const auto stream = input.subspan(1 + lengthCount);

    Ocp1::Decoder whole(kMaxPduSize);
    Outcome wholeOutcome;
    feedChecked(whole, stream, wholeOutcome);

    Ocp1::Decoder pieces(kMaxPduSize);
    Outcome piecesOutcome;
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t cycleStart = at;
        for (const std::uint8_t length : lengths) {
            const std::size_t take = std::min<std::size_t>(length, stream.size() - at);
            feedChecked(pieces, stream.subspan(at, take), piecesOutcome);
            at += take;
        }
        if (at == cycleStart) {
            feedChecked(pieces, stream.subspan(at), piecesOutcome);
            at = stream.size();
        }
    }
    // A failed decoder answers any later feed with its error.
    if (pieces.failed()) feedChecked(pieces, stream.first(1), piecesOutcome);

    if (piecesOutcome.pdus != wholeOutcome.pdus) fail("the pieces gave other PDUs than the whole");
    if (!sameError(piecesOutcome.error, wholeOutcome.error)) {
        fail("the pieces gave another error than the whole");
    }

    Ocp1::Bytes reencoded;
    for (const auto& pdu : wholeOutcome.pdus) {
        const Ocp1::Bytes bytes = encodeChecked(pdu);
        Ocp1::Decoder again(kMaxPduSize);
        Outcome againOutcome;
        feedChecked(again, bytes, againOutcome);
        if (againOutcome.error) {
            std::fprintf(stderr, "error: %s\n", againOutcome.error->what());
            fail("a re-encoded PDU does not decode");
        }
        if (againOutcome.pdus.size() != 1) fail("a re-encoded PDU does not decode to one PDU");
        if (againOutcome.pdus.front() != pdu) fail("a re-encoded PDU decodes to another PDU");
        if (again.buffered() != 0) fail("a re-encoded PDU leaves bytes behind");
        reencoded.insert(reencoded.end(), bytes.begin(), bytes.end());
    }
    // Every field of the layout is kept, so the PDUs re-encoded are the bytes they came from.
    if (reencoded.size() > stream.size() ||
        !std::equal(reencoded.begin(), reencoded.end(), stream.begin())) {
        fail("the re-encoded PDUs differ from the bytes they were decoded from");
    }
    // Without an error, what was not decoded is the start of the next PDU, held back.
    if (!wholeOutcome.error && reencoded.size() + whole.buffered() != stream.size()) {
        fail("bytes neither decoded nor held back");
    }
    return 0;
}
