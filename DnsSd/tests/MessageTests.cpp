/*
 * Checks the DNS message codec: encode() and decode() against each other, against datagrams laid
 * out by hand with Bytes, and on damaged or malformed input. fullResponse() is the valid sample
 * shared by the round trip, truncation and damage tests. decode() reports failure by an error text
 * and no message, while encode() throws std::invalid_argument. Offsets in the hand-made datagrams
 * count from the start of the header, so a change to an earlier field shifts the pointer targets
 * behind it.
 */
#include <gtest/gtest.h>

#include <random>

#include "Bytes.hpp"
#include "DnsSd/Message.hpp"

namespace DnsSd {
namespace {

using Testing::Bytes;

Record record(const std::string& name, std::uint16_t type, std::uint32_t ttl, RecordData data,
              bool cacheFlush = false) {
    Record r;
    r.name = Name::fromDotted(name);
    r.type = type;
    r.ttl = ttl;
    r.cacheFlush = cacheFlush;
    r.data = std::move(data);
    return r;
}

// A response with every kind of record the codec reads, in every section.
Message fullResponse() {
    Message m;
    m.id = 0x1234;
    m.flags = kFlagResponse | kFlagAuthoritative;
    m.questions.push_back({Name::fromDotted("_oca._tcp.local."), RecordType::PTR, kClassIn, true});
    // The target is built from a list of labels because the dot in "Amp 1.5" belongs to the label.
    m.answers.push_back(record("_oca._tcp.local.", RecordType::PTR, 4500,
                               Name({"Amp 1.5", "_oca", "_tcp", "local"})));
    m.answers.push_back(record("Amp.local.", RecordType::SRV, 120,
                               SrvData{1, 2, 65000, Name::fromDotted("host.local.")}, true));
    m.authorities.push_back(
        record("Amp.local.", RecordType::TXT, 4500, TxtData{{"model=TX6", "", "flag"}}));
    m.additionals.push_back(record("host.local.", RecordType::A, 120,
                                   boost::asio::ip::make_address_v4("127.0.1.10"), true));
    // AAAA is not interpreted: it keeps its bytes.
    m.additionals.push_back(
        record("host.local.", RecordType::AAAA, 120, RawData{std::vector<std::uint8_t>(16, 0xab)}));
    return m;
}

TEST(Message, RoundTripKeepsEveryField) {
    const auto message = fullResponse();
    const auto decoded = decode(encode(message));
    ASSERT_TRUE(decoded.message) << decoded.error;
    EXPECT_EQ(*decoded.message, message);
    EXPECT_TRUE(decoded.message->isResponse());
}

TEST(Message, QueryWireFormMatchesRfc1035) {
    Message query;
    query.questions.push_back(
        {Name::fromDotted("_oca._tcp.local"), RecordType::PTR, kClassIn, true});
    const auto expected = Bytes()
                              .header(0, 1, 0)
                              .label("_oca")
                              .label("_tcp")
                              .label("local")
                              .u8({0})
                              .u16(RecordType::PTR)
                              .u16(0x8001)  // QU bit and class IN
                              .bytes;
    EXPECT_EQ(encode(query), expected);
}

TEST(Message, EmptyTxtIsWrittenAsOneEmptyString) {
    Message m;
    m.flags = kFlagResponse;
    // An empty list comes back as a list of one empty string, so this message does not equal its
    // decoded copy; a sample for the round trip tests needs at least one string.
    m.answers.push_back(record("a.local.", RecordType::TXT, 1, TxtData{}));
    const auto bytes = encode(m);
    // ... type, class, TTL, rdlength 1, one zero byte.
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 3, bytes.end()),
              (std::vector<std::uint8_t>{0, 1, 0}));
    const auto decoded = decode(bytes);
    ASSERT_TRUE(decoded.message) << decoded.error;
    EXPECT_EQ(std::get<TxtData>(decoded.message->answers[0].data).strings,
              std::vector<std::string>{""});
}

// A pointer is two bytes with the top two bits set and the offset in the other 14, so 0xc0, 12
// means offset 12. The second answer's owner takes two jumps: 45 gives "dev", then 12 gives the
// rest. The rdata lengths count the bytes as written: 4 for "dev" plus 2 for the pointer is 6, and
// three 16-bit numbers plus a pointer is 8.
TEST(Message, ReadsCompressedNamesInRecordsAndRdata) {
    // "_oca._tcp.local." at 12 in the question; the answer's owner points to it, its PTR
    // target is "dev" followed by a pointer, and the SRV target points into the PTR target.
    const auto bytes = Bytes()
                           .header(kFlagResponse, 1, 2)
                           .label("_oca")
                           .label("_tcp")
                           .label("local")
                           .u8({0})
                           .u16(RecordType::PTR)
                           .u16(kClassIn)
                           // answer 1 at 33
                           .u8({0xc0, 12})
                           .u16(RecordType::PTR)
                           .u16(kClassIn)
                           .u32(4500)
                           .u16(6)
                           .label("dev")  // at 45
                           .u8({0xc0, 12})
                           // answer 2
                           .u8({0xc0, 45})
                           .u16(RecordType::SRV)
                           .u16(0x8001)
                           .u32(120)
                           .u16(8)
                           .u16(0)
                           .u16(0)
                           .u16(65000)
                           .u8({0xc0, 45})
                           .bytes;
    const auto decoded = decode(bytes);
    ASSERT_TRUE(decoded.message) << decoded.error;
    const auto& m = *decoded.message;
    const auto instance = Name::fromDotted("dev._oca._tcp.local.");
    EXPECT_EQ(m.answers[0].name, Name::fromDotted("_oca._tcp.local."));
    EXPECT_EQ(std::get<Name>(m.answers[0].data), instance);
    EXPECT_EQ(m.answers[1].name, instance);
    // The top bit of the class 0x8001 is the cache-flush flag in a record; in a question the same
    // bit asks for a unicast reply.
    EXPECT_TRUE(m.answers[1].cacheFlush);
    EXPECT_EQ(std::get<SrvData>(m.answers[1].data), (SrvData{0, 0, 65000, instance}));
}

TEST(Message, NamesCompareWithoutCaseAndKeepDotsInLabels) {
    EXPECT_EQ(Name::fromDotted("_OCA._tcp.Local."), Name::fromDotted("_oca._TCP.local"));
    EXPECT_FALSE(Name::fromDotted("a.local") == Name::fromDotted("b.local"));
    EXPECT_EQ(Name({"Amp 1.5", "local"}).toString(), "Amp 1\\.5.local.");
    EXPECT_TRUE(
        Name::fromDotted("x._oca._tcp.local").endsWith(Name::fromDotted("_OCA._tcp.local")));
}

TEST(Message, EncodeRefusesWhatCannotBeWritten) {
    const auto withName = [](Name name) {
        Message m;
        m.questions.push_back({std::move(name), RecordType::A});
        return m;
    };
    EXPECT_THROW(encode(withName(Name({std::string(64, 'a')}))), std::invalid_argument);
    EXPECT_THROW(encode(withName(Name({"a", "", "b"}))), std::invalid_argument);
    // Each label costs its length plus one byte and the end costs one: 5 * 61 + 1 = 306 is over
    // the limit of 255, while 4 * 63 + 1 = 253 below still fits.
    EXPECT_THROW(encode(withName(Name(std::vector<std::string>(5, std::string(60, 'a'))))),
                 std::invalid_argument);
    EXPECT_NO_THROW(encode(withName(Name(std::vector<std::string>(4, std::string(62, 'a'))))));

    Message wrongData;
    wrongData.answers.push_back(record("a.local.", RecordType::SRV, 1, TxtData{}));
    EXPECT_THROW(encode(wrongData), std::invalid_argument);
    Message longTxt;
    longTxt.answers.push_back(
        record("a.local.", RecordType::TXT, 1, TxtData{{std::string(256, 'x')}}));
    EXPECT_THROW(encode(longTxt), std::invalid_argument);
}

TEST(Message, EveryTruncationOfAValidMessageIsAnError) {
    const auto bytes = encode(fullResponse());
    // Runs from 0 to one byte short of the whole message. The header's counts promise more records
    // than a cut datagram holds, so no prefix can pass as a shorter message.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        const auto decoded = decode(std::span(bytes.data(), size));
        EXPECT_FALSE(decoded.message) << "accepted the first " << size << " bytes";
        EXPECT_FALSE(decoded.error.empty()) << size;
    }
}

// Damaged copies of a valid message: each gives an error or a message that survives its own
// round trip; the reader may not read outside the datagram (the sanitizer builds check that).
TEST(Message, DamagedMessagesGiveAnErrorOrAMessageThatRoundTrips) {
    const auto original = encode(fullResponse());
    // The seed is fixed, so a failing copy comes up again in the next run.
    std::mt19937 random(20261214);
    std::size_t read = 0;
    for (int i = 0; i < 20000; ++i) {
        auto bytes = original;
        // One to four bytes are overwritten, then up to seven are cut from the end. A random byte
        // can equal the one it replaces, so a copy may also stay intact.
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int c = 0; c < changes; ++c) {
            bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
        }
        bytes.resize(bytes.size() - random() % 8);
        const auto decoded = decode(bytes);
        // Exactly one of message and error text must be set.
        ASSERT_NE(decoded.message.has_value(), !decoded.error.empty()) << decoded.error;
        if (!decoded.message) continue;
        ++read;
        // encode() must not throw here: what decode() accepts has to be writable again, and an
        // exception fails the test.
        const auto again = decode(encode(*decoded.message));
        ASSERT_TRUE(again.message) << again.error;
        ASSERT_EQ(*again.message, *decoded.message);
    }
    // Some damage leaves a readable message (a changed TTL, port or letter).
    EXPECT_GT(read, 0u);
}

struct MalformedCase {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* error;  // a part of the error text
};

std::ostream& operator<<(std::ostream& out, const MalformedCase& c) {
    return out << c.what;
}

// Appends only type and class: the caller has already written the name. The parameter is a copy,
// so the caller's object does not change.
Bytes question(Bytes b) {
    return b.u16(RecordType::A).u16(kClassIn);
}

// A header of one answer named "a" (at 12) of the type, rdata as given.
Bytes answerWith(std::uint16_t type, std::uint16_t rdlength) {
    // The rdata starts at offset 25: 12 for the header, 3 for the name, then 2 + 2 + 4 + 2. The
    // rdlength is written as given, even when the bytes appended later do not match it.
    return Bytes()
        .header(kFlagResponse, 0, 1)
        .label("a")
        .u8({0})
        .u16(type)
        .u16(kClassIn)
        .u32(120)
        .u16(rdlength);
}

std::vector<MalformedCase> malformedCases() {
    std::vector<MalformedCase> cases;
    cases.push_back({"empty", {}, "header truncated"});
    cases.push_back({"header of 11 bytes", std::vector<std::uint8_t>(11, 0), "header truncated"});
    // A question takes at least 5 bytes, one for the root name and four for type and class, so a
    // count that the remaining bytes cannot hold is an error of its own.
    cases.push_back({"question count without questions", Bytes().header(0, 1, 0).bytes, "counts"});
    cases.push_back({"answer count of 65535 in a small datagram",
                     Bytes().header(kFlagResponse, 0, 0xffff).u8({0, 0, 1, 0, 1}).bytes, "counts"});
    // 17 bytes follow the header, enough for two questions of the smallest size, so the error
    // comes from the second name, which has no end.
    cases.push_back({"two questions, one present",
                     question(Bytes().header(0, 2, 0).label("a").u8({0})).label("bcdefghij").bytes,
                     "past the end"});
    cases.push_back({"label past the end",
                     Bytes().header(0, 1, 0).u8({10}).u8({'a', 'b', 'c', 0, 0, 0}).bytes,
                     "label runs past"});
    // The 4 bytes here are fewer than the smallest question, so the count is what fails.
    cases.push_back(
        {"name without its end", Bytes().header(0, 1, 0).label("a").label("b").bytes, "counts"});
    cases.push_back(
        {"pointer to itself", question(Bytes().header(0, 1, 0).u8({0xc0, 12})).bytes, "loop"});
    // Offset 14 holds a valid end of name, yet a pointer may not lead forward.
    cases.push_back(
        {"pointer forward", question(Bytes().header(0, 1, 0).u8({0xc0, 14, 0})).bytes, "loop"});
    cases.push_back({"two pointers to each other",
                     question(Bytes().header(0, 1, 0).u8({0xc0, 14, 0xc0, 12})).bytes, "loop"});
    // The pointer at 14 leads back to 12, so it is no forward jump; each pass adds another "a"
    // until the length limit ends it.
    cases.push_back({"labels read again through a pointer back",
                     question(Bytes().header(0, 1, 0).label("a").u8({0xc0, 12})).bytes,
                     "longer than 255"});
    cases.push_back({"pointer past the end",
                     question(Bytes().header(0, 1, 0).u8({0xff, 0xff})).bytes, "past the end"});
    cases.push_back({"pointer cut after its first byte",
                     answerWith(RecordType::PTR, 1).u8({0xc0}).bytes, "pointer runs past"});
    // A length of 64 is 0x40, whose top bits 01 mean neither a label (00) nor a pointer (11). The
    // 0x81 of the next case has the bits 10.
    cases.push_back({"label of 64 bytes",
                     question(Bytes().header(0, 1, 0).label(std::string(64, 'a')).u8({0})).bytes,
                     "unknown kind"});
    cases.push_back({"extended label type 0x80",
                     question(Bytes().header(0, 1, 0).u8({0x81, 'a', 0})).bytes, "unknown kind"});
    {
        Bytes b = Bytes().header(0, 1, 0);
        for (int i = 0; i < 5; ++i) b.label(std::string(60, 'a'));
        cases.push_back({"name of 306 bytes", question(b.u8({0})).bytes, "longer than 255"});
    }
    cases.push_back({"rdata length past the end",
                     answerWith(RecordType::A, 8).u8({1, 2, 3, 4}).bytes, "rdata runs past"});
    cases.push_back({"A rdata of 5 bytes", answerWith(RecordType::A, 5).u8({1, 2, 3, 4, 5}).bytes,
                     "not 4 bytes"});
    cases.push_back({"SRV rdata of 4 bytes", answerWith(RecordType::SRV, 4).u8({0, 0, 0, 0}).bytes,
                     "SRV rdata too short"});
    // The name is complete within the datagram, but takes 5 bytes where the rdata has 2.
    cases.push_back({"PTR target beyond its rdata",
                     answerWith(RecordType::PTR, 2).label("abc").u8({0}).bytes,
                     "past the end of its rdata"});
    cases.push_back({"PTR target longer than the rdata and the datagram",
                     answerWith(RecordType::PTR, 3).label("abc").bytes, "past the end"});
    // The four zeros keep the string inside the datagram, so only the end of the rdata can stop
    // it.
    cases.push_back({"TXT string beyond its rdata",
                     answerWith(RecordType::TXT, 3).u8({5, 'a', 'b'}).u8({0, 0, 0, 0}).bytes,
                     "TXT string"});
    // The target starts at 31, which is 25 plus three 16-bit numbers, and points to itself.
    cases.push_back({"SRV target with a pointer loop",
                     answerWith(RecordType::SRV, 8).u16(0).u16(0).u16(1).u8({0xc0, 31}).bytes,
                     "loop"});
    return cases;
}

class Malformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, GivesAnError) {
    const auto& c = GetParam();
    const auto decoded = decode(c.bytes);
    EXPECT_FALSE(decoded.message);
    // Matching a part of the text makes sure that the case fails for the intended reason.
    EXPECT_NE(decoded.error.find(c.error), std::string::npos) << decoded.error;
}

INSTANTIATE_TEST_SUITE_P(Datagrams, Malformed, testing::ValuesIn(malformedCases()));

}  // namespace
}  // namespace DnsSd
