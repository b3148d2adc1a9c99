/*
 * Builds lists of HTTP header name and value pairs for responses, which appendHeaders joins by
 * plain concatenation, so a name present in both lists stays in the result twice. The JSON and
 * text variants share contentHeaders and differ in the content type alone. Text that comes from
 * elsewhere takes one of two paths: contentDisposition encodes a file name into a form a header
 * can carry, and safeHeaderText blanks out control characters.
 */
#include "http/HttpHeaders.hpp"

#include <algorithm>
#include <string_view>

namespace Common {

HttpHeaders corsHeaders() {
    return {
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "OPTIONS,PUT,GET,POST,DELETE"},
        {"Access-Control-Allow-Headers",
         "Origin, X-Requested-With, Content-Type, Accept, Key, X-Zelto-Event-Connection-ID"},
        {"Access-Control-Expose-Headers", "*"},
    };
}

// The length has to be the body's size in bytes, since Content-Length counts bytes and not
// characters.
HttpHeaders contentHeaders(const std::string& type, std::size_t length) {
    return {{"Content-Type", type}, {"Content-Length", std::to_string(length)}};
}

HttpHeaders jsonHeaders(std::size_t length) {
    return contentHeaders("application/json", length);
}

HttpHeaders textHeaders(std::size_t length) {
    return contentHeaders("text/plain charset=UTF-8", length);
}

HttpHeaders toHeaders(const HttpHeaders& pairs) {
    return pairs;
}

namespace {

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// Printable ASCII that a quoted file name carries as it is.
bool isPlainNameCharacter(unsigned char c) {
    // A quote would end the quoted string early and a backslash would start an escape in it, so
    // both count as not plain.
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
}

// Characters that the extended file-name form carries without percent-encoding.
bool isAttributeCharacter(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// A plain name, the empty one included, is only quoted. Otherwise both forms are built in one
// pass: "é.txt" holds the bytes C3 A9 for its first character, so the fallback becomes "_.txt" and
// the encoded form "%C3%A9.txt".
std::string contentDisposition(const std::string& fileName) {
    const bool plain = std::all_of(fileName.begin(), fileName.end(), [](char c) {
        return isPlainNameCharacter(static_cast<unsigned char>(c));
    });
    if (plain) return "attachment; filename = \"" + fileName + "\"";
    // A fallback for clients that only read the quoted form: every character that it cannot
    // carry becomes "_" (one for each character of a multi-byte sequence), then the whole name
    // in UTF-8, percent-encoded.
    std::string fallback;
    std::string encoded;
    for (const char c : fileName) {
        const auto byte = static_cast<unsigned char>(c);
        if (isPlainNameCharacter(byte)) {
            fallback += c;
        } else if ((byte & 0xc0) != 0x80) {
            fallback += '_';
        }
        if (isAttributeCharacter(byte)) {
            encoded += c;
        } else {
            static const char* const hex = "0123456789ABCDEF";
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0f];
        }
    }
    return "attachment; filename = \"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

HttpHeaders attachmentHeaders(const std::string& fileName) {
    return {{"ContentType", "application/octet-stream"},
            {"Content-Disposition", contentDisposition(fileName)}};
}

// Carriage return and line feed are among the characters replaced, so the text cannot break out of
// its header line. The length stays the same, and bytes from 0x80 up are kept, which leaves UTF-8
// text intact.
std::string safeHeaderText(std::string text) {
    for (auto& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (isControl(byte) && byte != '\t') c = ' ';
    }
    return text;
}

// The two arguments must be different lists, because a container may not insert a range of its own
// elements.
void appendHeaders(HttpHeaders& headers, const HttpHeaders& more) {
    headers.insert(headers.end(), more.begin(), more.end());
}

}  // namespace Common
