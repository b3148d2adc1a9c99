/*
 * Feeds byte streams to the decoder and checks the PDUs, errors and buffered byte counts that come
 * out. The stream tests join the shared PDU cases into one stream and cut it at different places,
 * since the result must not depend on how the bytes arrive. The error tests run a table of
 * malformed PDUs both whole and byte by byte. The remaining tests cover what happens after a
 * failure and how the size limit is applied.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include "Ocp1/Decoder.hpp"
#include "PduCases.hpp"

namespace Ocp1 {
namespace {

// The bytes and the PDUs they must decode to, in the same order.
struct Stream {
    Bytes bytes;
    std::vector<Pdu> pdus;
};

// Every hand-written PDU, one after the other, as a peer would send them.
Stream allCases() {
    Stream stream;
    for (const auto& c : Testing::pduCases()) {
        stream.bytes.insert(stream.bytes.end(), c.bytes.begin(), c.bytes.end());
        stream.pdus.push_back(c.pdu);
    }
    return stream;
}

// Feeds the stream in pieces of the given lengths (the last piece takes the rest).
std::vector<Pdu> feedInPieces(Decoder& decoder, const Bytes& bytes,
                              const std::vector<std::size_t>& lengths) {
    std::vector<Pdu> pdus;
    std::size_t at = 0;
    // Moves on to the next length even when a piece is empty, so a length of 0 feeds an empty span
    // without looping forever. For 30 bytes and lengths {10, 0} the pieces are 10, 0 and 20 bytes.
    for (std::size_t i = 0; at < bytes.size(); ++i) {
        // Clamped because the lengths may add up to more than the stream holds.
        const std::size_t length =
            i < lengths.size() ? std::min(lengths[i], bytes.size() - at) : bytes.size() - at;
        auto result = decoder.feed(std::span(bytes).subspan(at, length));
        // An EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_FALSE(result.error) << result.error->what();
        pdus.insert(pdus.end(), result.pdus.begin(), result.pdus.end());
        at += length;
    }
    return pdus;
}

TEST(DecoderStream, WholeStreamAtOnce) {
    const Stream stream = allCases();
    Decoder decoder;
    // With no lengths given, the first piece is already the whole rest, so a single feed must
    // return all the PDUs.
    EXPECT_EQ(feedInPieces(decoder, stream.bytes, {}), stream.pdus);
    EXPECT_EQ(decoder.buffered(), 0u);
}

TEST(DecoderStream, ByteByByte) {
    const Stream stream = allCases();
    Decoder decoder;
    // One length of 1 for each byte, so the stream is cut at every possible place, including
    // inside size fields and between PDUs.
    EXPECT_EQ(feedInPieces(decoder, stream.bytes, std::vector<std::size_t>(stream.bytes.size(), 1)),
              stream.pdus);
    EXPECT_EQ(decoder.buffered(), 0u);
}

TEST(DecoderStream, RandomSplits) {
    const Stream stream = allCases();
    // The fixed seed makes the generator give the same sequence in every run, so a failing round
    // can be repeated.
    std::mt19937 random(20261214);
    for (int round = 0; round < 50; ++round) {
        // The range includes 0, so feeds without any bytes are tried as well.
        std::uniform_int_distribution<std::size_t> length(0, 40);
        std::vector<std::size_t> lengths;
        // The step reads lengths.back() after the body has pushed a value, so the vector is not
        // empty at that point. The loop ends once the lengths cover the stream.
        for (std::size_t total = 0; total < stream.bytes.size(); total += lengths.back()) {
            lengths.push_back(length(random));
        }
        // A new decoder for each round keeps one round's leftovers out of the next.
        Decoder decoder;
        EXPECT_EQ(feedInPieces(decoder, stream.bytes, lengths), stream.pdus) << "round " << round;
        EXPECT_EQ(decoder.buffered(), 0u);
    }
}

TEST(DecoderStream, HoldsBackAnIncompletePdu) {
    const auto pdu = Testing::pduCases()[0].bytes;
    Decoder decoder;
    // One byte short of a whole PDU is not an error: the decoder keeps what it has and waits for
    // more.
    const auto first = decoder.feed(std::span(pdu).first(pdu.size() - 1));
    EXPECT_TRUE(first.pdus.empty());
    EXPECT_FALSE(first.error);
    EXPECT_EQ(decoder.buffered(), pdu.size() - 1);
    // The last byte completes the PDU from the buffered part, which must then be gone from the
    // buffer.
    const auto last = decoder.feed(std::span(pdu).last(1));
    EXPECT_EQ(last.pdus.size(), 1u);
    EXPECT_EQ(decoder.buffered(), 0u);
}

struct ErrorCase {
    const char* name;
    Bytes bytes;
    DecodeErrorKind expected;
    // The default lets most table rows leave the limit out; a row that tests the limit sets its
    // own.
    std::uint32_t maxPduSize = Decoder::kDefaultMaxPduSize;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class DecoderErrors : public testing::TestWithParam<ErrorCase> {};

// The same error whether the bytes come at once or one at a time, and never a PDU.
TEST_P(DecoderErrors, ReportTheKindOfError) {
    // In the first pass the step is the whole length, so the inner loop runs once; in the second
    // it moves one byte at a time. Either way it stops at the first error, so the error may come
    // before all the bytes are fed.
    for (const bool byteByByte : {false, true}) {
        Decoder decoder(GetParam().maxPduSize);
        std::optional<DecodeError> error;
        std::size_t pdus = 0;
        const Bytes& bytes = GetParam().bytes;
        for (std::size_t at = 0; at < bytes.size() && !error; at += byteByByte ? 1 : bytes.size()) {
            auto result = decoder.feed(std::span(bytes).subspan(at, byteByByte ? 1 : bytes.size()));
            // PDUs are counted over all feeds, so one delivered before the error would also be
            // noticed.
            pdus += result.pdus.size();
            error = result.error;
        }
        ASSERT_TRUE(error) << (byteByByte ? "byte by byte" : "at once");
        EXPECT_EQ(error->kind(), GetParam().expected) << error->what();
        EXPECT_EQ(pdus, 0u);
        EXPECT_TRUE(decoder.failed());
        // A failed decoder holds no bytes back, whichever way they arrived.
        EXPECT_EQ(decoder.buffered(), 0u);
    }
}

// The PDU size leaves out the sync byte but counts the 9 header bytes: version 2, size 4, type 1,
// message count 2. A message size includes its own 4 bytes. In MessageSizeRunsPastPdu, 26 - 9
// leaves 17 bytes while the message claims 18. Where a second message is counted, no bytes left is
// SizeMismatch, but 2 bytes of its size field are Truncated. To test a fault inside a message, the
// outer sizes must agree, or a size error could come first.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecoderErrors,
    testing::Values(
        ErrorCase{"BadSyncByte", {0x3C, 0x00, 0x01}, DecodeErrorKind::BadSync},
        ErrorCase{"ProtocolVersionTwo",
                  {0x3B, 0x00, 0x02, 0x00, 0x00, 0x00, 0x09},
                  DecodeErrorKind::UnsupportedVersion},
        ErrorCase{"ProtocolVersionZero", {0x3B, 0x00, 0x00}, DecodeErrorKind::UnsupportedVersion},
        ErrorCase{"MessageTypeUnknown",
                  {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x09, 0xFF, 0x00, 0x00},
                  DecodeErrorKind::UnknownMessageType},
        ErrorCase{"MessageTypeAfterNotification2",
                  {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x09, 0x06, 0x00, 0x00},
                  DecodeErrorKind::UnknownMessageType},
        ErrorCase{"Notification2TypeUnknown",
                  {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x16, 0x05, 0x00, 0x01, 0x00, 0x00,
                   0x00, 0x0D, 0x00, 0x00, 0x10, 0x01, 0x00, 0x01, 0x00, 0x01, 0x02},
                  DecodeErrorKind::InvalidValue},
        ErrorCase{"PduSizeSmallerThanHeader",
                  {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08},
                  DecodeErrorKind::SizeMismatch},
        ErrorCase{"PduSizeOverDefaultMaximum",
                  {0x3B, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01},
                  DecodeErrorKind::PduTooLarge},
        ErrorCase{"PduSizeOverSetMaximum",
                  {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1E},
                  DecodeErrorKind::PduTooLarge,
                  29},
        ErrorCase{"MessageSizeRunsPastPdu",
                  {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1A, 0x01, 0x00, 0x01,  // PDU size 26
                   0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,  // message 18
                   0x10, 0x01, 0x00, 0x04, 0x00, 0x02, 0x00},
                  DecodeErrorKind::SizeMismatch},
        ErrorCase{"MessageSizeBelowItsField",
                  {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0D, 0x03, 0x00, 0x01,  //
                   0x00, 0x00, 0x00, 0x02},
                  DecodeErrorKind::SizeMismatch},
        ErrorCase{"FewerMessagesThanCounted",
                  {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x13, 0x03, 0x00, 0x02,  // count 2
                   0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00},
                  DecodeErrorKind::SizeMismatch},
        ErrorCase{"BytesAfterLastMessage",
                  {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x14, 0x03, 0x00, 0x01,  // PDU size 20
                   0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0xEE},
                  DecodeErrorKind::SizeMismatch},
        ErrorCase{"PartOfASizeFieldAfterLastMessage",
                  {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x15, 0x03, 0x00, 0x02,  // count 2
                   0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00},
                  DecodeErrorKind::Truncated},
        ErrorCase{"CommandFieldsPastItsSize",
                  {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x11, 0x01, 0x00, 0x01,  // PDU size 17
                   0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01},  // size 8: handle only
                  DecodeErrorKind::Truncated},
        ErrorCase{"ResponseWithoutParameterCount",
                  {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x12, 0x03, 0x00, 0x01,  //
                   0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x07, 0x00},
                  DecodeErrorKind::Truncated},
        ErrorCase{"ResponseStatusUnknown",
                  {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x13, 0x03, 0x00, 0x01,  //
                   0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x07, 0x10, 0x00},
                  DecodeErrorKind::InvalidValue},
        ErrorCase{"NotificationContextPastItsSize",
                  {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x18, 0x02, 0x00, 0x01,  // PDU size 24
                   0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03,  // size 15
                   0x00, 0x01, 0x02, 0x00, 0x05},                               // blob of 5
                  DecodeErrorKind::Truncated},
        ErrorCase{"NotificationWithOneParameter",
                  {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1F, 0x02, 0x00, 0x01,  // PDU size 31
                   0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x01,
                   0x01, 0x00, 0x00, 0x00, 0x00, 0x10, 0x01, 0x00, 0x01, 0x00, 0x01},
                  DecodeErrorKind::InvalidValue},
        ErrorCase{"KeepAliveOfThreeBytes",
                  {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x00, 0x01, 0x00, 0x00, 0x05},
                  DecodeErrorKind::SizeMismatch},
        ErrorCase{"KeepAliveCountedTwice",
                  {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0B, 0x04, 0x00, 0x02, 0x00, 0x05},
                  DecodeErrorKind::SizeMismatch}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecoderFailure, PdusBeforeTheErrorAreDeliveredAndTheErrorSticks) {
    Bytes bytes = Testing::pduCases()[0].bytes;
    // The first PDU ends just before this byte, so the decoder takes it as the start of the next
    // one.
    bytes.push_back(0x00);  // not a sync byte
    Decoder decoder;
    const auto result = decoder.feed(bytes);
    // The result carries the PDU and the error together, so a caller must handle the PDUs even
    // when an error is set.
    EXPECT_EQ(result.pdus.size(), 1u);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind(), DecodeErrorKind::BadSync);

    // A valid PDU changes nothing after a failure: the decoder returns the first error again,
    // because it no longer knows where a PDU starts.
    const auto after = decoder.feed(Testing::pduCases()[0].bytes);
    EXPECT_TRUE(after.pdus.empty());
    ASSERT_TRUE(after.error);
    EXPECT_EQ(after.error->kind(), DecodeErrorKind::BadSync);
}

TEST(DecoderLimits, APduOfExactlyTheMaximumIsAccepted) {
    const Bytes pdu = Testing::pduCases()[0].bytes;  // PDU size 30
    // The limit is compared with the size field, which leaves out the sync byte, so 31 bytes pass
    // a limit of 30. With a limit of 29 the same size is refused in PduSizeOverSetMaximum above.
    Decoder decoder(30);
    const auto result = decoder.feed(pdu);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.pdus.size(), 1u);
}

TEST(DecoderLimits, NeverBuffersMoreThanTheMaximum) {
    // Also serves as the low byte of the size field below, so it must stay at or below 255.
    constexpr std::uint32_t kMax = 64;
    // A header with message count 0 and size 64, which leaves 64 - 9 = 55 bytes that belong to no
    // message.
    Bytes bytes = {0x3B, 0x00, 0x01, 0x00, 0x00, 0x00, kMax, 0x00, 0x00, 0x00};
    // 565 bytes in all: the sync byte, the 64 counted by the size field and 500 more.
    bytes.resize(1 + kMax + 500, 0x00);  // the rest of the PDU and more that follows it
    Decoder decoder(kMax);
    std::size_t most = 0;
    for (std::size_t at = 0; at < bytes.size() && !decoder.failed(); at += 7) {
        // The pieces of 7 do not line up with the PDU's end at byte 65: the tenth piece holds the
        // last 2 bytes of the PDU and 5 that follow. The returned error is not needed, since the
        // loop checks failed().
        decoder.feed(std::span(bytes).subspan(at, std::min<std::size_t>(7, bytes.size() - at)));
        most = std::max(most, decoder.buffered());
    }
    // The extra 1 is the sync byte, which the size field does not count.
    EXPECT_LE(most, 1u + kMax);
    // The PDU says no messages but holds bytes: an error, after at most one PDU's worth.
    EXPECT_TRUE(decoder.failed());
}

}  // namespace
}  // namespace Ocp1
