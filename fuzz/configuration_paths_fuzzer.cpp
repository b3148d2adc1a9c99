// Runs a random sequence of path operations (get, query, post, put, delete) with paths and JSON
// bodies taken from the input on a configuration store, then stores it as XML and recalls that
// into a fresh store.
//
// Checks:
//  - an operation raises only the errors BremConfiguration.hpp names (URLNotFoundException,
//    UnsupportedOperationException, BRALBadRequestException, std::invalid_argument,
//    std::out_of_range, the JSON library's errors) and a failing one leaves the document as it
//    was; a write outside "ui_states" marks the store dirty even when it fails;
//  - a put that succeeds leaves the value it answered at its path (unless the path finds an
//    element by its "id", which the put may have replaced);
//  - a store raises nothing but the JSON library's invalid-iterator error, and clears the dirty
//    flag;
//  - what the store writes recalls to what the store's documented conversions make of the
//    document (configuration_reference.hpp): whatever the store accepted comes back, with no
//    other change; and the recalled store writes the same XML again (but where a member name
//    that is no UTF-8 came back with U+FFFD in its place).
#include <algorithm>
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
#include "Logger.hpp"
#include "configuration/BremConfiguration.hpp"
#include "configuration_reference.hpp"
#include "data/Bytes.hpp"

namespace {

using BRAL::BremConfiguration;
using nlohmann::json;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

// Segments the store knows, so that paths often name something.
const char* const kSegments[] = {"ui_states",
                                 "impedance_sweeps",
                                 "frames",
                                 "channels",
                                 "1",
                                 "2",
                                 "3",
                                 "0",
                                 "id",
                                 "name",
                                 "v",
                                 "frames?x=1",
                                 "18446744073709551616"};
// Bodies of every shape, besides the input's own text: texts that XML would change, names that
// are no element names.
const char* const kBodies[] = {R"({"name":"Amp"})",
                               R"([{"id":4,"v":1}])",
                               R"({"id":"7"})",
                               "5",
                               R"("text")",
                               "null",
                               R"({"a":{"b":[1,2]}})",
                               R"({"id":1.5})",
                               R"([])",
                               R"({})",
                               R"({"id":"x"})",
                               R"({"t":" a  b\t","z":"a\u0000"})",
                               R"({"a b":{"<xmlattr>":{"c":1}},"":[{}]})"};

std::string segment(FuzzedDataProvider& input) {
    if (input.ConsumeBool()) return input.ConsumeRandomLengthString(12);
    return input.PickValueInArray(kSegments);
}

// A JSON value built from the input: objects with arbitrary member names, arrays inside
// arrays, texts with any bytes (zero characters included), numbers, booleans and null.
json value(FuzzedDataProvider& input, int depth) {
    switch (input.ConsumeIntegralInRange(0, depth < 4 ? 6 : 3)) {
        case 0:
            return input.ConsumeRandomLengthString(8);
        case 1:
            return input.ConsumeIntegral<std::int32_t>();
        case 2:
            return input.ConsumeBool();
        case 3:
            return nullptr;
        case 4:
        case 5: {
            json object = json::object();
            for (int members = input.ConsumeIntegralInRange(0, 3); members > 0; --members) {
                const std::string name = input.ConsumeBool() ? input.ConsumeRandomLengthString(6)
                                                             : input.PickValueInArray(kSegments);
                object[name] = value(input, depth + 1);
            }
            return object;
        }
        default: {
            json array = json::array();
            for (int items = input.ConsumeIntegralInRange(0, 3); items > 0; --items) {
                array.push_back(value(input, depth + 1));
            }
            return array;
        }
    }
}

// A value wrapped in objects or arrays, up to a little more than a body may nest: deep enough
// for the elements of a stored document to reach the reader's bound on them.
json nested(FuzzedDataProvider& input) {
    json result = value(input, 3);
    const auto depth =
        input.ConsumeIntegralInRange<std::size_t>(1, BremConfiguration::MaxNestingDepth + 2);
    for (std::size_t level = 0; level < depth; ++level) {
        if (input.ConsumeBool()) {
            result = json::array({std::move(result)});
        } else {
            result = json{{input.ConsumeBool() ? "a" : "b c", std::move(result)}};
        }
    }
    return result;
}

std::string body(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return input.ConsumeRandomLengthString(200);
        case 1:
            return value(input, 0).dump(-1, ' ', false, json::error_handler_t::replace);
        case 2:
            return nested(input).dump(-1, ' ', false, json::error_handler_t::replace);
        default:
            return input.PickValueInArray(kBodies);
    }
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
                // A put may replace the "id" that a decimal segment found an element by.
                const bool byId = std::any_of(segments.begin(), segments.end(), [](auto& piece) {
                    const std::string name = piece.substr(0, piece.find('?'));
                    return !name.empty() &&
                           name.find_first_not_of("0123456789") == std::string::npos;
                });
                if (done && !byId) {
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
        // A write that was done; a refused one changes nothing (checked above).
        if (done && write && !segments.empty() && segments.front() != "ui_states" &&
            !configuration.isDirty()) {
            fail("a write outside ui_states left the store clean");
        }
    }

    const std::string document = configuration.getValue({});
    Common::Bytes stored;
    try {
        stored = configuration.store();
    } catch (const json::invalid_iterator&) {
        // Raised for a document that is no object. (Which it is cannot be told from its text
        // here: a document that is a text is read as that raw text.)
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "exception: %s\n", error.what());
        fail("a store raised an undocumented error");
    }
    if (configuration.isDirty()) fail("a store left the store dirty");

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
    if (back != fuzz::recalledDocument(original)) {
        std::fprintf(stderr, "document: %s\nstored: %s\nrecalled: %s\n", document.c_str(),
                     Common::textFromBytes(stored).c_str(), recalled.getValue({}).c_str());
        fail("a stored configuration recalls differently");
    }
    // Stored again, the XML is the same; but a member name that is no UTF-8 (from a path) comes
    // back with U+FFFD in its place, and is then written plainly rather than as JSON text.
    const Common::Bytes again = recalled.store();
    const std::string replacement = "\xef\xbf\xbd";
    const bool replaced = Common::textFromBytes(stored).find(replacement) != std::string::npos;
    if (again != stored && !replaced) {
        std::fprintf(stderr, "stored: %s\nagain:  %s\n", Common::textFromBytes(stored).c_str(),
                     Common::textFromBytes(again).c_str());
        fail("a recalled configuration stores differently");
    }
    return 0;
}
