// Feeds arbitrary bytes to the configuration store's recall, as the "configuration" text of a
// recalled project would.
//
// Any exception of a recall is fine; crashes, hangs and sanitizer reports are not. A recall that
// succeeds is stored again: the stored text must recall to what the store's documented
// conversions make of the recalled document (configuration_reference.hpp), and a store of that
// must write the same text again. The sweep history of every channel it names is read as the
// impedance routes would.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "Logger.hpp"
#include "configuration/BremConfiguration.hpp"
#include "configuration_reference.hpp"
#include "data/Bytes.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

// Recalls `xml`, which a store wrote.
void recallStored(BRAL::BremConfiguration& configuration, const Common::Bytes& xml) {
    try {
        configuration.recall(xml);
    } catch (const std::exception&) {
        fail("a stored configuration does not recall");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Unreadable sweeps are logged as warnings; keep the log files quiet.
    Logger::setLogLevel(Logger::LogLevel::Error);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BRAL::BremConfiguration configuration;
    try {
        configuration.recall(Common::Bytes(data, data + size));
    } catch (const std::exception&) {
        return 0;
    }
    const std::string document = configuration.getValue({});

    // What the store writes recalls to what the conversions make of the document, and is written
    // again as it was.
    const Common::Bytes stored = configuration.store();
    if (std::find(stored.begin(), stored.end(), 0) != stored.end()) {
        fail("a stored configuration holds a zero byte");
    }
    BRAL::BremConfiguration second;
    recallStored(second, stored);
    if (nlohmann::json::parse(second.getValue({})) !=
        fuzz::recalledDocument(nlohmann::json::parse(document))) {
        std::fprintf(stderr, "document: %s\nstored: %s\nrecalled: %s\n", document.c_str(),
                     Common::textFromBytes(stored).c_str(), second.getValue({}).c_str());
        fail("a stored configuration recalls differently");
    }
    if (second.store() != stored) fail("a recalled configuration stores differently");
    const auto parsed = nlohmann::json::parse(document);
    const auto sweeps = parsed.find("impedance_sweeps");
    if (sweeps == parsed.end()) return 0;
    std::set<std::string> channels;
    for (const auto& entry : *sweeps) {
        const auto id = entry.is_object() ? entry.find("channel_id") : entry.end();
        if (id != entry.end() && id->is_string()) channels.insert(id->get<std::string>());
    }
    for (const auto& channel : channels) configuration.sweepsFor(channel);
    return 0;
}
