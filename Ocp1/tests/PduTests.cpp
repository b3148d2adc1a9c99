/*
 * Checks whole PDUs against literal bytes in both directions, using the shared PDU cases: the
 * encoder must produce the bytes and the decoder must give back the PDU. Further tests cover the
 * property change data, which is decoded separately from its notification, and PDUs that the
 * encoder must refuse.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Ocp1/Decoder.hpp"
#include "Ocp1/Encoder.hpp"
#include "PduCases.hpp"

namespace Ocp1 {
namespace {

using Testing::PduCase;

class PduBytes : public testing::TestWithParam<PduCase> {};

TEST_P(PduBytes, EncodeWritesTheLiteralBytes) {
    EXPECT_EQ(encode(GetParam().pdu), GetParam().bytes);
}

TEST_P(PduBytes, DecodeGivesThePdu) {
    Decoder decoder;
    const auto result = decoder.feed(GetParam().bytes);
    // Stops here on an error, since the checks below index the first PDU.
    ASSERT_FALSE(result.error) << result.error->what();
    ASSERT_EQ(result.pdus.size(), 1u);
    EXPECT_EQ(result.pdus[0], GetParam().pdu);
    EXPECT_EQ(decoder.buffered(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Types, PduBytes, testing::ValuesIn(Testing::pduCases()),
                         [](const auto& info) { return info.param.name; });

TEST(PropertyChangedData, DecodesPropertyValueAndChangeType) {
    // The value has no length of its own: it is what lies between the 4-byte property ID and the
    // final change type byte. These 9 bytes split into 4, 4 and 1.
    const Bytes data = {0x00, 0x05, 0x00, 0x02, 0x00, 0x02, 0x68, 0x69, 0x04};
    const auto changed = PropertyChanged::decode(data);
    EXPECT_EQ(changed.property, (PropertyId{5, 2}));
    EXPECT_EQ(changed.value, (Bytes{0x00, 0x02, 0x68, 0x69}));
    EXPECT_EQ(changed.changeType, PropertyChangeType::ItemAdded);
}

TEST(PropertyChangedData, RejectsShortDataAndUnknownChangeType) {
    // Three bytes cut the property ID short and four leave no change type. With five, the value is
    // empty and the last byte is the change type, where 0 and 7 are both unknown.
    for (const auto& [data, kind] : std::vector<std::pair<Bytes, DecodeErrorKind>>{
             {{0x00, 0x05, 0x00}, DecodeErrorKind::Truncated},
             {{0x00, 0x05, 0x00, 0x02}, DecodeErrorKind::Truncated},
             {{0x00, 0x05, 0x00, 0x02, 0x00}, DecodeErrorKind::InvalidValue},
             {{0x00, 0x05, 0x00, 0x02, 0x07}, DecodeErrorKind::InvalidValue}}) {
        try {
            PropertyChanged::decode(data);
            ADD_FAILURE() << "no DecodeError for " << data.size() << " bytes";
        } catch (const DecodeError& e) {
            EXPECT_EQ(e.kind(), kind) << e.what();
        }
    }
}

TEST(EncodeErrors, RefusePdusThatCannotBeWritten) {
    // The limits are one past uint16: 0x10000 seconds and 0x10000 messages do not fit in their
    // two-byte fields.
    const std::vector<std::pair<const char*, Pdu>> cases = {
        {"response in a command PDU", {MessageType::Command, {Response{}}}},
        {"command in a response PDU", {MessageType::Response, {Command{}}}},
        {"command in a notification PDU", {MessageType::Notification, {Command{}}}},
        {"two keep-alives", {MessageType::KeepAlive, {KeepAlive{}, KeepAlive{}}}},
        {"no keep-alive", {MessageType::KeepAlive, {}}},
        {"keep-alive seconds over uint16",
         {MessageType::KeepAlive, {KeepAlive{KeepAlive::Unit::Seconds, 0x10000}}}},
        {"more messages than the count holds",
         {MessageType::Command, std::vector<Message>(0x10000, Command{})}},
    };
    for (const auto& [name, pdu] : cases) {
        EXPECT_THROW(encode(pdu), std::invalid_argument) << name;
    }
}

}  // namespace
}  // namespace Ocp1
