// Decodes arbitrary text and encodes arbitrary bytes with the package's Base64 rules.
//
// Checks: encoding then decoding gives the bytes back; text that decodes has the length the
// padding says, and encoding its bytes gives the same text up to the ignored low bits of the last
// character; text that is refused raises only Base64Exception.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "data/Bytes.hpp"
#include "project/PackageBase64.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Common::Bytes bytes(data, data + size);
    const std::string encoded = Common::encodeBase64(bytes);
    if (encoded.size() != (size + 2) / 3 * 4) fail("encoded length");
    if (Common::decodeBase64(encoded) != bytes) fail("encode then decode");

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Common::Bytes decoded;
    try {
        decoded = Common::decodeBase64(text);
    } catch (const Common::Base64Exception&) {
        return 0;
    }
    if (text.empty()) {
        if (!decoded.empty()) fail("empty text decoded to bytes");
        return 0;
    }
    // Decoding succeeded, so there are at most two "=" and only at the end.
    const std::size_t padding = text.size() - 1 - text.find_last_not_of('=');
    if (padding > 2 || decoded.size() != text.size() / 4 * 3 - padding) fail("decoded length");
    const std::string again = Common::encodeBase64(decoded);
    if (again.size() != text.size()) fail("re-encoded length");
    // All but the last significant character, which may carry ignored low bits, and the padding.
    const std::size_t exact = text.size() - padding - 1;
    if (again.compare(0, exact, text, 0, exact) != 0 ||
        again.substr(exact + 1) != text.substr(exact + 1)) {
        fail("re-encoded text");
    }
    return 0;
}
