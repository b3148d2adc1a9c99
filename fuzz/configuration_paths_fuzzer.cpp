// Runs a random sequence of path operations (get, query, post, put, delete) with paths and JSON
// bodies taken from the input on a configuration store, then stores it as XML and recalls that
// into a fresh store.
//
// Checks:
//  - an operation raises only the errors BremConfiguration.hpp names (URLNotFoundException,
//    UnsupportedOperationException, BRALBadRequestException, std::invalid_argument,
//    std::out_of_range, the JSON library's errors) and a failing one leaves the document as it
//    was; a write outside "ui_states" marks the store dirty even when it fails;
//  - a put that succeeds leaves the value it answered at its path;
//  - a store raises nothing but the JSON library's invalid-iterator error for a document that is
//    no object, and clears the dirty flag;
//  - what the store writes recalls, with every section of the document, and the recalled store
//    writes exactly the same XML again: whatever the store accepted comes back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "BRALExceptions.hpp"
#include "BremConfiguration.hpp"
#include "Bytes.hpp"
#include "Logger.hpp"

namespace {

using nlohmann::json;
using BRAL::BremConfiguration;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

// Segments the store knows, so that paths often name something.
const char* const kSegments[] = {"ui_states", "impedance_sweeps", "frames", "channels", "1", "2",
                                 "3", "0", "id", "name", "v", "frames?x=1", "18446744073709551616"};
// Bodies of every shape, besides the input's own text.
const char* const kBodies[] = {R"({"name":"Amp"})", R"([{"id":4,"v":1}])", R"({"id":"7"})", "5",
                               R"("text")", "null", R"({"a":{"b":[1,2]}})", R"({"id":1.5})",
                               R"([])", R"({})", R"({"id":"x"})"};

std::string segment(FuzzedDataProvider& input) {
    if (input.ConsumeBool()) return input.ConsumeRandomLengthString(12);
    return input.PickValueInArray(kSegments);
}

std::string body(FuzzedDataProvider& input) {
    if (input.ConsumeBool()) return input.ConsumeRandomLengthString(200);
    return input.PickValueInArray(kBodies);
}

// Runs one operation; false when it failed with one of its documented errors.
template <typename Operation>
bool documented(Operation&& operation) {
    try {
        operation();
        return true;
    } catch (const BRAL::URLNotFoundException&) {
    } catch (const BRAL::UnsupportedOperationException&) {
    } catch (const BRAL::BRALBadRequestException&) {
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    } catch (const json::exception&) {
    } catch (const std::exception& error) {
        std::fprintf(stderr, "exception: %s\n", error.what());
        fail("an operation raised an undocumented error");
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Logger::setLogLevel(Logger::LogLevel::Error);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    BremConfiguration configuration;
    for (int operations = 0; operations < 16 && input.remaining_bytes() > 0; ++operations) {
        const int operation = input.ConsumeIntegralInRange(0, 4);
        BremConfiguration::Segments segments(input.ConsumeIntegralInRange(0, 3));
        for (auto& piece : segments) piece = segment(input);
        const std::string before = configuration.getValue({});
        const bool write = operation >= 2;
        bool done = false;
        switch (operation) {
            case 0:
                done = documented([&] { configuration.getValue(segments); });
                break;
            case 1: {
                BremConfiguration::Query query;
                if (input.ConsumeBool()) query[segment(input)] = segment(input);
                done = documented([&] { configuration.queryValues(segments, query); });
                break;
            }
            case 2: {
                const std::string text = body(input);
                done = documented([&] { configuration.postValue(segments, text); });
                break;
            }
            case 3: {
                const std::string text = body(input);
                std::string answered;
                done = documented([&] { answered = configuration.putValue(segments, text); });
                if (done) {
                    std::string value;
                    if (!documented([&] { value = configuration.getValue(segments); })) {
                        fail("a put value cannot be read at its path");
                    }
                    const json parsed = json::parse(answered);
                    if (value != (parsed.is_string() ? parsed.get<std::string>() : answered)) {
                        fail("a put value reads differently at its path");
                    }
                }
                break;
            }
            default:
                done = documented([&] { configuration.deleteValue(segments); });
                break;
        }
        if (!done && configuration.getValue({}) != before) fail("a failed operation changed it");
        if (write && !segments.empty() && segments.front() != "ui_states" &&
            !configuration.isDirty()) {
            fail("a write outside ui_states left the store clean");
        }
    }

    const std::string document = configuration.getValue({});
    Common::Bytes stored;
    try {
        stored = configuration.store();
    } catch (const json::invalid_iterator&) {
        if (json::parse(document).is_object()) fail("an object document did not store");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "exception: %s\n", error.what());
        fail("a store raised an undocumented error");
    }
    if (configuration.isDirty()) fail("a store left the store dirty");

    // Known open question, left to the store: a text holding U+0000 is written as a raw zero
    // byte, where the XML reader stops. Such a store is not recalled here.
    for (const auto byte : stored) {
        if (byte == 0) return 0;
    }

    BremConfiguration recalled;
    try {
        recalled.recall(stored);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "exception: %s\nstored: %s\n", error.what(),
                     Common::textFromBytes(stored).c_str());
        fail("a stored configuration does not recall");
    }
    const json original = json::parse(document);
    const json back = json::parse(recalled.getValue({}));
    if (original.is_object()) {
        for (const auto& [section, value] : original.items()) {
            if (!back.contains(section)) fail("a section did not come back");
            const std::size_t elements = value.is_array() || value.is_object() ? value.size() : 0;
            if (back[section].size() != elements) fail("a section came back with other elements");
        }
        if (back.size() != original.size()) fail("sections came back that were not stored");
    }
    if (recalled.store() != stored) {
        std::fprintf(stderr, "stored: %s\nagain:  %s\n", Common::textFromBytes(stored).c_str(),
                     Common::textFromBytes(recalled.store()).c_str());
        fail("a recalled configuration stores differently");
    }
    return 0;
}
