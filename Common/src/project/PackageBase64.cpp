/*
 * Converts bytes to Base64 text and back, three bytes to four characters, with the decode table
 * derived from the alphabet so that the two cannot disagree. The encoder pads its output and adds
 * no line breaks. The decoder is strict and throws Base64Exception on a wrong length, a misplaced
 * "=" or a foreign character, which includes whitespace, so wrapped text must be joined before it
 * is passed in.
 */
#include "project/PackageBase64.hpp"

#include <array>
#include <cstdint>

namespace Common {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kNotInAlphabet = -1;

// Evaluated at compile time. There is an entry for each of the 256 byte values, so a character
// cast to unsigned char can index the table without a range check.
constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& value : table) value = kNotInAlphabet;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr auto kDecodeTable = makeDecodeTable();

}  // namespace

std::string encodeBase64(const Bytes& data) {
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t group =
            (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        text += kAlphabet[(group >> 6) & 0x3F];
        text += kAlphabet[group & 0x3F];
    }
    // One or two bytes can be left over, and the missing ones count as zero bits. The single byte
    // 0x4D gives the indices 19 and 16, so the text is "TQ==".
    const std::size_t rest = data.size() - i;
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{data[i]} << 16;
        if (rest == 2) group |= std::uint32_t{data[i + 1]} << 8;
        text += kAlphabet[(group >> 18) & 0x3F];
        text += kAlphabet[(group >> 12) & 0x3F];
        text += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        text += '=';
    }
    return text;
}

Bytes decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) {
        throw Base64Exception("Base64 text length is not a multiple of 4");
    }
    // Padding is only recognised at the very end; an "=" anywhere else falls out of the alphabet
    // below, so no group can lose bytes it does not have.
    std::size_t padding = 0;
    // The length is a multiple of 4 and not zero here, so there are at least four characters and
    // the second to last one exists.
    if (!text.empty() && text.back() == '=') {
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    Bytes data;
    data.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // Padding shortens the last group alone, leaving 2 or 3 characters that must be in the
        // alphabet. In "T===" the second character is still significant, so it is rejected.
        const std::size_t significant = i + 4 == text.size() ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::int8_t value = 0;
            if (k < significant) {
                value = kDecodeTable[static_cast<unsigned char>(text[i + k])];
                if (value == kNotInAlphabet) {
                    throw Base64Exception(text[i + k] == '='
                                              ? "Base64 padding inside the text"
                                              : "Character outside the Base64 alphabet");
                }
            }
            // Padding positions shift in zeros, which keeps the bytes at fixed places in the
            // group: "TQ==" gives 0x4D0000, of which just the top byte is stored.
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        data.push_back(static_cast<std::uint8_t>(group >> 16));
        if (significant > 2) data.push_back(static_cast<std::uint8_t>(group >> 8));
        if (significant > 3) data.push_back(static_cast<std::uint8_t>(group));
    }
    return data;
}

}  // namespace Common
