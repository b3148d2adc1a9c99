/*
 * Tests the lowest layer, where single values are written to and read from big-endian bytes. One
 * table drives two tests: the writer must produce the literal bytes, and the reader must consume
 * those bytes and give a value that writes back to the same bytes. A second table feeds short or
 * invalid bytes to the reader and checks the kind of error. The last tests cover input the writer
 * refuses, the generic writeValue and readValue pair, and how keep-alive periods choose their
 * unit.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>

#include "Ocp1/Messages.hpp"
#include "Ocp1/Values.hpp"
#include "Ocp1/Wire.hpp"

namespace Ocp1 {
namespace {

// One value with its wire form. The functions hide the value's type, so values of different types
// fit in one table.
struct WireCase {
    const char* name;
    // Writes the value to an empty Writer, so expected must hold its full encoding, including any
    // count.
    std::function<void(Writer&)> write;
    Bytes expected;
    // Reads the value back and writes it again, so a reader fault shows as different bytes.
    std::function<void(Reader&, Writer&)> readAndRewrite;
};

// Item writer for lists and maps, which call it with the Writer and one item. A free function
// gives it that shape, which the member function does not have.
void writeU16(Writer& w, std::uint16_t v) {
    w.u16(v);
}
void writeString(Writer& w, const std::string& v) {
    w.string(v);
}

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
const std::vector<WireCase>& wireCases() {
    static const std::vector<WireCase> cases = {
        {"uint8",
         [](Writer& w) { w.u8(0xAB); },
         {0xAB},
         [](Reader& r, Writer& w) { w.u8(r.u8()); }},
        {"uint16",
         [](Writer& w) { w.u16(0x1234); },
         {0x12, 0x34},
         [](Reader& r, Writer& w) { w.u16(r.u16()); }},
        {"uint32",
         [](Writer& w) { w.u32(0x12345678); },
         {0x12, 0x34, 0x56, 0x78},
         [](Reader& r, Writer& w) { w.u32(r.u32()); }},
        {"uint64",
         [](Writer& w) { w.u64(0x0102030405060708); },
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
         [](Reader& r, Writer& w) { w.u64(r.u64()); }},
        {"int8", [](Writer& w) { w.i8(-2); }, {0xFE}, [](Reader& r, Writer& w) { w.i8(r.i8()); }},
        {"int16",
         [](Writer& w) { w.i16(-2); },
         {0xFF, 0xFE},
         [](Reader& r, Writer& w) { w.i16(r.i16()); }},
        {"int32",
         [](Writer& w) { w.i32(-0x12345678); },
         {0xED, 0xCB, 0xA9, 0x88},
         [](Reader& r, Writer& w) { w.i32(r.i32()); }},
        {"int64",
         [](Writer& w) { w.i64(-1); },
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         [](Reader& r, Writer& w) { w.i64(r.i64()); }},
        {"float32",
         [](Writer& w) { w.f32(-2.5f); },
         {0xC0, 0x20, 0x00, 0x00},
         [](Reader& r, Writer& w) { w.f32(r.f32()); }},
        {"float64",
         [](Writer& w) { w.f64(1.0); },
         {0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         [](Reader& r, Writer& w) { w.f64(r.f64()); }},
        {"booleanTrue",
         [](Writer& w) { w.boolean(true); },
         {0x01},
         [](Reader& r, Writer& w) { w.boolean(r.boolean()); }},
        {"booleanFalse",
         [](Writer& w) { w.boolean(false); },
         {0x00},
         [](Reader& r, Writer& w) { w.boolean(r.boolean()); }},
        {"emptyString",
         [](Writer& w) { w.string(""); },
         {0x00, 0x00},
         [](Reader& r, Writer& w) { w.string(r.string()); }},
        {"asciiString",
         [](Writer& w) { w.string("abc"); },
         {0x00, 0x03, 0x61, 0x62, 0x63},
         [](Reader& r, Writer& w) { w.string(r.string()); }},
        // Two, three and four byte characters: the count is of characters, not bytes.
        {"multiByteString",
         [](Writer& w) { w.string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"); },
         {0x00, 0x03, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80},
         [](Reader& r, Writer& w) { w.string(r.string()); }},
        {"blob",
         [](Writer& w) {
             // The uint16 count before the data is the number of bytes, 3 here.
             w.blob(Bytes{1, 2, 3});
         },
         {0x00, 0x03, 0x01, 0x02, 0x03},
         [](Reader& r, Writer& w) { w.blob(r.blob()); }},
        {"emptyBlob",
         [](Writer& w) { w.blob(Bytes{}); },
         {0x00, 0x00},
         [](Reader& r, Writer& w) { w.blob(r.blob()); }},
        {"emptyList",
         [](Writer& w) { w.list(std::vector<std::uint16_t>{}, writeU16); },
         {0x00, 0x00},
         [](Reader& r, Writer& w) { w.list(r.list([](Reader& i) { return i.u16(); }), writeU16); }},
        {"listOfUint16",
         [](Writer& w) {
             // The count is of items, not bytes: two items give 00 02, although 4 bytes follow.
             w.list(std::vector<std::uint16_t>{1, 0x0203}, writeU16);
         },
         {0x00, 0x02, 0x00, 0x01, 0x02, 0x03},
         [](Reader& r, Writer& w) { w.list(r.list([](Reader& i) { return i.u16(); }), writeU16); }},
        {"listOfStrings",
         [](Writer& w) {
             // Each string carries its own character count, so the empty second item still takes
             // two bytes, 00 00.
             w.list(std::vector<std::string>{"a", ""}, writeString);
         },
         {0x00, 0x02, 0x00, 0x01, 0x61, 0x00, 0x00},
         [](Reader& r, Writer& w) {
             // The item reader's return type decides the type of the list, and the rewritten bytes
             // then show whether both strings came back.
             w.list(r.list([](Reader& i) { return i.string(); }), writeString);
         }},
        {"map",
         [](Writer& w) {
             // The keys are given as 2, 1 on purpose: std::map iterates in ascending order, so key
             // 1 comes first on the wire.
             w.map(std::map<std::uint16_t, std::string>{{2, "bc"}, {1, "a"}}, writeU16,
                   writeString);
         },
         {0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x61, 0x00, 0x02, 0x00, 0x02, 0x62, 0x63},
         [](Reader& r, Writer& w) {
             // Takes one reader for keys and one for values, called in turn for each entry.
             w.map(r.map([](Reader& i) { return i.u16(); }, [](Reader& i) { return i.string(); }),
                   writeU16, writeString);
         }},
        {"objectNumber",
         [](Writer& w) { w.objectNumber(0x10001); },
         {0x00, 0x01, 0x00, 0x01},
         [](Reader& r, Writer& w) { w.objectNumber(r.objectNumber()); }},
        {"methodId",
         [](Writer& w) {
             // Two uint16 fields, 3 and then 5, with no count before them.
             w.elementId(MethodId{3, 5});
         },
         {0x00, 0x03, 0x00, 0x05},
         [](Reader& r, Writer& w) { w.elementId(r.elementId()); }},
        {"classIdentification",
         [](Writer& w) {
             // The inner list is written as a count of 3 and three uint16 fields, and the second
             // value follows as a uint16, giving 10 bytes.
             w.classIdentification({{1, 1, 2}, 2});
         },
         {0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02},
         [](Reader& r, Writer& w) { w.classIdentification(r.classIdentification()); }},
        {"statusOk",
         [](Writer& w) { w.status(Status::OK); },
         {0x00},
         [](Reader& r, Writer& w) { w.status(r.status()); }},
        {"statusBadONo",
         [](Writer& w) { w.status(Status::BadONo); },
         {0x05},
         [](Reader& r, Writer& w) { w.status(r.status()); }},
        {"statusPermissionDenied",
         [](Writer& w) { w.status(Status::PermissionDenied); },
         {0x0F},
         [](Reader& r, Writer& w) { w.status(r.status()); }},
    };
    return cases;
}

void PrintTo(const WireCase& c, std::ostream* os) {
    *os << c.name;
}

class WireEncoding : public testing::TestWithParam<WireCase> {};

TEST_P(WireEncoding, WritesTheLiteralBytes) {
    Writer w;
    GetParam().write(w);
    EXPECT_EQ(w.bytes(), GetParam().expected);
}

TEST_P(WireEncoding, ReadsBackWhatWasWrittenAndConsumesIt) {
    // Reads the literal bytes, not the writer's output, so a mistake shared by writer and reader
    // cannot hide here.
    Reader r(GetParam().expected);
    Writer again;
    GetParam().readAndRewrite(r, again);
    // A reader that stops early could still return a plausible value, and the bytes left over
    // would then be taken as the next field.
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(again.bytes(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Types, WireEncoding, testing::ValuesIn(wireCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WireValues, ReadDecodesLiteralValues) {
    // Five values back to back without separators: FF FE, 3F 80 00 00, a list of two bytes, a
    // string of one character and a boolean. Reading one value wrongly shifts all that follow, so
    // the order of the reads must match.
    const Bytes bytes = {0xFF, 0xFE, 0x3F, 0x80, 0x00, 0x00, 0x00, 0x02, 0x01,
                         0x61, 0x00, 0x01, 0xF0, 0x9F, 0x98, 0x80, 0x01};
    Reader r(bytes);
    EXPECT_EQ(r.i16(), -2);
    EXPECT_EQ(r.f32(), 1.0f);
    // The count 00 02 is followed by the items 01 and 61, which are single bytes here.
    EXPECT_EQ(r.list([](Reader& i) { return i.u8(); }), (std::vector<std::uint8_t>{0x01, 0x61}));
    // One character in four bytes: the count field holds 1, and the reader finds the length from
    // the first byte.
    EXPECT_EQ(r.string(), "\xF0\x9F\x98\x80");
    EXPECT_TRUE(r.boolean());
    EXPECT_EQ(r.remaining(), 0u);
}

// Input that must make read throw a DecodeError of the expected kind.
struct ReadErrorCase {
    const char* name;
    Bytes bytes;
    std::function<void(Reader&)> read;
    DecodeErrorKind expected;
};

void PrintTo(const ReadErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class WireReadErrors : public testing::TestWithParam<ReadErrorCase> {};

TEST_P(WireReadErrors, ThrowTheKindOfError) {
    Reader r(GetParam().bytes);
    // A try block instead of EXPECT_THROW, because the kind inside the exception has to be checked
    // as well.
    try {
        GetParam().read(r);
        // Reached when read returns normally, so input that is accepted by mistake fails the test.
        FAIL() << "no DecodeError";
    } catch (const DecodeError& e) {
        EXPECT_EQ(e.kind(), GetParam().expected) << e.what();
    }
}

// Shared by the string cases below; the returned text does not matter, since the call is expected
// to throw.
const auto readString = [](Reader& r) { r.string(); };

// Bytes that run out are Truncated, and bytes that are present but not allowed are InvalidValue.
// So E2 82, the start of a three-byte character, is Truncated, while C3 41 is InvalidValue because
// 41 cannot continue a character. The last string cases have well-formed bit patterns that UTF-8
// still forbids: C0 80 is a two-byte form of U+0000, ED A0 80 is the surrogate U+D800, and F4 90
// 80 80 is U+110000, one past the last code point.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireReadErrors,
    testing::Values(
        ReadErrorCase{
            "uint16Short", {0x01}, [](Reader& r) { r.u16(); }, DecodeErrorKind::Truncated},
        ReadErrorCase{"uint32Short",
                      {0x01, 0x02, 0x03},
                      [](Reader& r) { r.u32(); },
                      DecodeErrorKind::Truncated},
        ReadErrorCase{
            "float64Short", {0x3F, 0xF0}, [](Reader& r) { r.f64(); }, DecodeErrorKind::Truncated},
        ReadErrorCase{
            "booleanTwo", {0x02}, [](Reader& r) { r.boolean(); }, DecodeErrorKind::InvalidValue},
        ReadErrorCase{
            "stringFewerCharacters", {0x00, 0x02, 0x61}, readString, DecodeErrorKind::Truncated},
        ReadErrorCase{
            "statusSixteen", {0x10}, [](Reader& r) { r.status(); }, DecodeErrorKind::InvalidValue},
        ReadErrorCase{"stringCountMissing", {0x00}, readString, DecodeErrorKind::Truncated},
        ReadErrorCase{"stringEndsInsideCharacter",
                      {0x00, 0x01, 0xE2, 0x82},
                      readString,
                      DecodeErrorKind::Truncated},
        ReadErrorCase{
            "stringBadLeadByte", {0x00, 0x01, 0xFF}, readString, DecodeErrorKind::InvalidValue},
        ReadErrorCase{"stringLoneContinuation",
                      {0x00, 0x01, 0x80},
                      readString,
                      DecodeErrorKind::InvalidValue},
        ReadErrorCase{"stringBadContinuation",
                      {0x00, 0x01, 0xC3, 0x41},
                      readString,
                      DecodeErrorKind::InvalidValue},
        ReadErrorCase{
            "stringOverlong", {0x00, 0x01, 0xC0, 0x80}, readString, DecodeErrorKind::InvalidValue},
        ReadErrorCase{"stringSurrogate",
                      {0x00, 0x01, 0xED, 0xA0, 0x80},
                      readString,
                      DecodeErrorKind::InvalidValue},
        ReadErrorCase{"stringAboveUnicode",
                      {0x00, 0x01, 0xF4, 0x90, 0x80, 0x80},
                      readString,
                      DecodeErrorKind::InvalidValue},
        ReadErrorCase{"blobShort",
                      {0x00, 0x05, 0x01, 0x02},
                      [](Reader& r) { r.blob(); },
                      DecodeErrorKind::Truncated},
        ReadErrorCase{"listFewerItems",
                      {0x00, 0x02, 0x00, 0x01},
                      [](Reader& r) { r.list([](Reader& i) { return i.u16(); }); },
                      DecodeErrorKind::Truncated},
        ReadErrorCase{"mapRepeatedKey",
                      {0x00, 0x02, 0x01, 0x0A, 0x01, 0x0B},
                      [](Reader& r) {
                          // Key 1 comes twice, with values 0A and 0B. The reader refuses the map
                          // instead of keeping one of the two values.
                          r.map([](Reader& i) { return i.u8(); }, [](Reader& i) { return i.u8(); });
                      },
                      DecodeErrorKind::InvalidValue},
        ReadErrorCase{"classIdShort",
                      {0x00, 0x02, 0x00, 0x01, 0x00, 0x01},
                      [](Reader& r) { r.classIdentification(); },
                      DecodeErrorKind::Truncated}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireWriteErrors, RefuseTextThatIsNotUtf8) {
    // The second text ends inside a character. The reader would call that Truncated, but the
    // writer reports all four texts as std::invalid_argument, since the fault lies in the caller's
    // value.
    for (const char* text : {"\xFF", "a\xC3", "\xED\xA0\x80", "\xC0\x80"}) {
        Writer w;
        EXPECT_THROW(w.string(text), std::invalid_argument) << text;
    }
}

TEST(WireWriteErrors, RefuseCountsOverUint16) {
    Writer w;
    // 65536 bytes is one more than a uint16 count can hold, and the 65535 below is the largest
    // size that fits.
    EXPECT_THROW(w.blob(Bytes(0x10000, 0)), std::invalid_argument);
    // Uses the same Writer, so a refused blob must not stop later writes.
    EXPECT_NO_THROW(w.blob(Bytes(0xFFFF, 0)));
}

// Every C++ type that stands for an OCA value, written and read back, with its wire length.
TEST(Values, RoundTripWithTheirWireLengths) {
    // Generic so that the type read back is deduced from the value passed in. The literals below
    // must therefore have the exact type: 1e300 is a double of 8 bytes, and -2.5f is a float of 4.
    const auto check = [](const auto& value, std::size_t length) {
        using T = std::decay_t<decltype(value)>;
        Writer w;
        writeValue(w, value);
        // Checks the length separately, because a round trip alone would also pass if both sides
        // used the wrong width.
        EXPECT_EQ(w.size(), length);
        Reader r(w.bytes());
        EXPECT_EQ(readValue<T>(r), value);
        EXPECT_EQ(r.remaining(), 0u);
    };
    check(true, 1);
    check(-2.5f, 4);
    check(1e300, 8);
    // Two bytes of count and four of text.
    check(std::string("Gain"), 6);
    check(std::uint8_t{200}, 1);
    check(std::uint16_t{65535}, 2);
    // Too large for int32, so a mix-up between signed and unsigned would change the value.
    check(std::uint32_t{4000000000u}, 4);
    // Just the top bit is set, which is lost if any step narrows the value to 32 bits.
    check(std::uint64_t{1} << 63, 8);
    check(std::int8_t{-5}, 1);
    check(std::int16_t{-300}, 2);
    check(std::int32_t{-70000}, 4);
    // This is -2^40, so it needs more than 32 bits and tests the sign as well.
    check(std::int64_t{-1} << 40, 8);
    // Each boolean takes a whole byte after the 2-byte count; they are not packed into bits.
    check(std::vector<bool>{true, false, true}, 5);
    // The list's count takes 2 bytes, and each string takes 2 for its own count and 4 for its
    // text.
    check(std::vector<std::string>{"Soft", "Hard"}, 2 + 6 + 6);
    check(std::vector<float>{1.0f, -1.0f}, 2 + 8);
}

TEST(Values, KeepAliveInWholeSecondsWhereItIsSome) {
    // 3000 ms divides evenly by 1000, so it is sent as 3 seconds.
    EXPECT_EQ(KeepAlive::every(std::chrono::milliseconds(3000)),
              (KeepAlive{KeepAlive::Unit::Seconds, 3}));
    // 1500 ms is not a whole number of seconds, so it keeps the finer unit and loses nothing to
    // rounding.
    EXPECT_EQ(KeepAlive::every(std::chrono::milliseconds(1500)),
              (KeepAlive{KeepAlive::Unit::Milliseconds, 1500}));
    EXPECT_EQ(KeepAlive::every(std::chrono::milliseconds(1500)).period(),
              std::chrono::milliseconds(1500));
    // period() gives milliseconds for either unit, so callers can compare periods without looking
    // at the unit.
    EXPECT_EQ((KeepAlive{KeepAlive::Unit::Seconds, 2}).period(), std::chrono::milliseconds(2000));
}

}  // namespace
}  // namespace Ocp1
