#include "RecordText.hpp"

namespace Logger {

namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes at the start of `text`, or 0
// when there is none (a lone or misplaced byte, an overlong form, a surrogate, a code point above
// U+10FFFF, or a sequence cut short by the end of the text).
std::size_t utf8SequenceLength(std::string_view text) {
    const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    // The range of the second byte narrows for some lead bytes to rule out overlong forms
    // (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string recordText(std::string_view message, std::size_t limit) {
    if (message.ends_with('\n')) message.remove_suffix(1);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(message.size() < limit ? message.size() : limit);
    std::size_t next = 0;
    while (next < message.size()) {
        const unsigned char c = static_cast<unsigned char>(message[next]);
        // What the byte (or the UTF-8 sequence it starts) becomes, and how many bytes it takes.
        char escape[4] = {'\\', 0, 0, 0};
        std::string_view piece;
        std::size_t taken = 1;
        if (c == '\\') {
            piece = "\\\\";
        } else if (c == '\n') {
            piece = "\\n";
        } else if (c == '\r') {
            piece = "\\r";
        } else if (c == '\t') {
            piece = "\\t";
        } else if (c >= 0x20 && c < 0x7F) {
            piece = message.substr(next, 1);
        } else if (const std::size_t length =
                       c >= 0x80 ? utf8SequenceLength(message.substr(next)) : 0;
                   length != 0) {
            taken = length;
            piece = message.substr(next, length);
        } else {
            escape[1] = 'x';
            escape[2] = kHex[c >> 4];
            escape[3] = kHex[c & 0x0F];
            piece = std::string_view(escape, sizeof escape);
        }
        if (text.size() + piece.size() > limit) break;
        text += piece;
        next += taken;
    }
    if (next < message.size()) {
        text += "[...] <" + std::to_string(message.size() - next) + " bytes left out>";
    }
    return text;
}

}  // namespace Logger
