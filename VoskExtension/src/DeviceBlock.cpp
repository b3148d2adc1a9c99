/*
 * Works out which device a stored block belongs to, accepting both the JSON blocks of the current
 * instances and the older layout with a length, a JSON header and a frame. The position of the
 * first brace decides which reader is tried, with a fallback to plain JSON where both could fit.
 * Nesting is measured on the raw bytes before each parse, because a deep document would already do
 * its harm while being parsed or copied. Type and identifier must be present, while a legacy frame
 * may be lost without an error.
 */
#include "DeviceBlock.hpp"

#include <string_view>

#include "AmplifierInstance.hpp"
#include "GenericInstance.hpp"
#include "data/JsonNesting.hpp"
#include "system/IExtension.hpp"

namespace VoskExtension {

using SimulatedAmp::AmplifierInstance;

namespace {

[[noreturn]] void fail(const std::string& message) {
    throw Common::ExtensionException("Invalid device block: " + message);
}

// Whether bytes[from, to) may be parsed: parsed JSON is copied level by level.
bool withinNesting(const Common::Bytes& bytes, std::size_t from, std::size_t to) {
    return Common::jsonNestingWithin(
        std::string_view(reinterpret_cast<const char*>(bytes.data()) + from, to - from),
        Common::kMaxDataNesting);
}

// Missing, of another type and empty all end in the same error, so a returned text has at least
// one character.
std::string member(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string() ||
        found->get_ref<const std::string&>().empty()) {
        fail(std::string("no text \"") + key + "\".");
    }
    return found->get<std::string>();
}

// Needs at least four bytes, which the caller has checked.
DeviceBlock readLegacy(const Common::Bytes& bytes) {
    // Lowest byte first: 2C 01 00 00 gives 0x2C + 0x01 * 256 = 300, so the header is bytes 4 to
    // 299 and the frame starts at byte 300. The casts come before the shifts so that a top byte of
    // 0x80 or more does not overflow a signed int.
    const std::uint32_t offset =
        static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
        static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    // An offset equal to the size is allowed and means that no frame follows.
    if (offset < 4 || offset > bytes.size()) fail("legacy header length out of range.");
    if (!withinNesting(bytes, 4, offset)) {
        fail("legacy header is nested too deeply.");
    }
    nlohmann::json header;
    try {
        header = nlohmann::json::parse(bytes.begin() + 4, bytes.begin() + offset);
    } catch (const nlohmann::json::exception& e) {
        fail(std::string("legacy header is no JSON (") + e.what() + ").");
    }
    if (!header.is_object() || header.value("format", std::string()) != kLegacyFormat) {
        fail("legacy header has an unknown format.");
    }
    DeviceBlock block;
    block.legacy = true;
    block.type = member(header, "type_id");
    block.identifier = member(header, "unique_id");
    // The frame data is optional; a frame that cannot be read, or is nested too deeply to be
    // read, carries nothing over.
    block.frame = nlohmann::json::object();
    if (withinNesting(bytes, offset, bytes.size())) {
        try {
            block.frame = nlohmann::json::parse(bytes.begin() + offset, bytes.end());
        } catch (const nlohmann::json::exception&) {
        }
    }
    return block;
}

}  // namespace

DeviceBlock readDeviceBlock(const Common::Bytes& bytes) {
    if (bytes.empty()) fail("empty.");
    // A legacy block's first byte may happen to be '{' too; its header starts at byte 4.
    if (bytes.size() > 4 && bytes[4] == '{' && bytes[0] != '{') return readLegacy(bytes);
    // Both readings are possible: a header end of 379 is 0x17B, whose low byte 0x7B is '{'. The
    // legacy reader goes first, and if it refuses, its error is dropped and the block is read as
    // plain JSON.
    if (bytes.size() > 4 && bytes[4] == '{') {
        try {
            return readLegacy(bytes);
        } catch (const Common::ExtensionException&) {
        }
    }
    if (!withinNesting(bytes, 0, bytes.size())) fail("nested too deeply.");
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::exception& e) {
        fail(std::string("no JSON (") + e.what() + ").");
    }
    // Each step guards the next, so a document that is no object or has no text as format ends as
    // "unknown format" instead of a JSON library exception.
    const std::string format =
        document.is_object() && document.contains("format") && document["format"].is_string()
            ? document["format"].get<std::string>()
            : std::string();
    if (format != AmplifierInstance::kStoreFormat && format != GenericInstance::kStoreFormat) {
        fail("unknown format.");
    }
    DeviceBlock block;
    block.generic = format == GenericInstance::kStoreFormat;
    block.type = member(document, "type");
    block.identifier = member(document, "identifier");
    return block;
}

}  // namespace VoskExtension
