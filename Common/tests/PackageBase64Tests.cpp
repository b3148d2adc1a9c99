#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/Bytes.hpp"
#include "project/PackageBase64.hpp"

namespace {

using Common::Base64Exception;
using Common::Bytes;
using Common::bytesFromText;
using Common::decodeBase64;
using Common::encodeBase64;

struct Base64Case {
    Bytes bytes;
    std::string text;
};

// RFC 4648 section 10, plus bytes that use the last characters of the alphabet.
const std::vector<Base64Case>& standardCases() {
    static const std::vector<Base64Case> cases = {
        {bytesFromText(""), ""},
        {bytesFromText("f"), "Zg=="},
        {bytesFromText("fo"), "Zm8="},
        {bytesFromText("foo"), "Zm9v"},
        {bytesFromText("foob"), "Zm9vYg=="},
        {bytesFromText("fooba"), "Zm9vYmE="},
        {bytesFromText("foobar"), "Zm9vYmFy"},
        {Bytes{0xFB, 0xEF, 0xBE}, "++++"},
        {Bytes{0xFF, 0xFF, 0xFF}, "////"},
        {Bytes{0x00, 0x00, 0x00, 0x00}, "AAAAAA=="},
        {Bytes{0x14, 0xFB, 0x9C, 0x03, 0xD9, 0x7E}, "FPucA9l+"},
    };
    return cases;
}

TEST(PackageBase64, EncodesAndDecodesTheStandardVectors) {
    for (const auto& c : standardCases()) {
        EXPECT_EQ(encodeBase64(c.bytes), c.text);
        EXPECT_EQ(decodeBase64(c.text), c.bytes) << c.text;
    }
}

TEST(PackageBase64, EveryByteValueAndLengthRoundTrips) {
    Bytes bytes;
    for (int length = 0; length <= 300; ++length) {
        const std::string text = encodeBase64(bytes);
        ASSERT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
        ASSERT_EQ(text.find_first_of("\r\n"), std::string::npos);
        ASSERT_EQ(decodeBase64(text), bytes) << "length " << length;
        bytes.push_back(static_cast<std::uint8_t>(length * 7 + 13));
    }
}

TEST(PackageBase64, IgnoresBitsBelowTheLastByte) {
    // "Zh==" and "Zg==" differ only in bits that no byte takes.
    EXPECT_EQ(decodeBase64("Zh=="), bytesFromText("f"));
    EXPECT_EQ(decodeBase64("Zm9="), bytesFromText("fo"));
}

TEST(PackageBase64, RejectsTextThatIsNotPaddedStandardBase64) {
    const std::string rejected[] = {
        "Zg=",    // length not a multiple of 4
        "Zm9vY",  //
        "A",      //
        // Whitespace is not skipped, not even around the text (lengths are multiples of 4).
        "  Zm9vYmFy  ",      //
        "Zm9v\n\n\n\n",      //
        "\nZm9vYmFy\n\n\n",  //
        "Zm9 YmFy",          //
        "Zm9\tYmFy",         //
        "Zm-v",              // characters of other alphabets
        "Zm_v",              //
        "Zm\xC3\xA4",        //
        std::string("Zm\0v", 4),
        // Padding anywhere but at the end would make the decoder drop bytes from the end that
        // were never there ("====", "A===") or silently corrupt the data ("Zg==Zg==").
        "====",      //
        "A===",      //
        "Zg==Zg==",  //
        "Z=9v",      //
        "Zm=v",      //
        "=m9v",      //
    };
    for (const auto& text : rejected) {
        EXPECT_THROW(decodeBase64(text), Base64Exception) << "'" << text << "'";
    }
}

}  // namespace
