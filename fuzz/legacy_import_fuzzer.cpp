// Feeds arbitrary text to the legacy project import, as the body of a legacy system recall would.
//
// Any exception ends an import and is fine; crashes, hangs and sanitizer reports are not. Besides
// that it checks that every device settings block has the layout the device extension reads: a
// little-endian offset of the frame data, a header of the six members in their order whose
// "data_size" and "type_id" match, and frame data that is JSON. The imported configuration goes on
// to the configuration store's recall, as it does in a real recall.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Logger.hpp"
#include "configuration/BremConfiguration.hpp"
#include "configuration/BremXMLProjectDataProvider.hpp"
#include "data/Bytes.hpp"

namespace {

using Common::Bytes;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

void checkBlock(const Bytes& block, const Common::DeviceDescriptor& device) {
    if (block.size() < 4) fail("block shorter than its offset");
    std::uint32_t offset = 0;
    for (int i = 0; i < 4; ++i) offset |= static_cast<std::uint32_t>(block[i]) << (8 * i);
    if (offset < 4 || offset > block.size()) fail("offset outside the block");
    const auto header =
        nlohmann::ordered_json::parse(block.begin() + 4, block.begin() + offset, nullptr, false);
    if (!header.is_object()) fail("header is no JSON object");
    const std::vector<std::string> members{"data_size", "format",    "frame_id",
                                           "type_id",   "unique_id", "version"};
    std::vector<std::string> found;
    for (const auto& [name, value] : header.items()) found.push_back(name);
    if (found != members) fail("header members");
    if (header["data_size"] != std::to_string(block.size() - offset)) fail("data_size");
    if (header["format"] != "BREM_LEGACY_JSON" || header["version"] != "0") fail("format");
    if (!header["frame_id"].is_number_unsigned()) fail("frame_id");
    if (header["type_id"] != device.deviceTypeID) fail("type_id");
    if (!header["unique_id"].is_string()) fail("unique_id");
    if (nlohmann::json::parse(block.begin() + offset, block.end(), nullptr, false).is_discarded()) {
        fail("frame data is no JSON");
    }
}

void recallConfiguration(const Bytes& settings) {
    try {
        const auto stored = nlohmann::json::parse(settings.begin(), settings.end());
        BRAL::BremConfiguration configuration;
        configuration.recall(Common::bytesFromText(stored.at("configuration").get<std::string>()));
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every virtual frame logs at debug level; the fuzzer need not fill log files with them.
    Logger::setLogLevel(Logger::LogLevel::Warning);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<BRAL::BremXMLProjectDataProvider> provider;
    try {
        provider.emplace(text);
    } catch (const std::exception&) {
        return 0;
    }
    try {
        provider->header();
        for (const auto& name : provider->componentNames()) {
            const Bytes settings = provider->componentSettings(name);
            if (name == "BRAdaptationLayer") recallConfiguration(settings);
        }
    } catch (const std::exception&) {
    }
    std::vector<Common::DeviceDescriptor> devices;
    try {
        devices = provider->devices();
    } catch (const std::exception&) {
        return 0;
    }
    for (const auto& device : devices) {
        Bytes block;
        try {
            block = provider->deviceSettings(device);
        } catch (const std::exception&) {
            continue;
        }
        checkBlock(block, device);
    }
    return 0;
}
