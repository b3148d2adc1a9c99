/*
 * Pins the counting of JSON values, and the bound on a configuration document, to exact numbers.
 * Objects, arrays and scalars count one each; member names do not count. Tests of the document
 * bring it to exactly MaxValues with fillToTheBound, which measures it from its answered text, and
 * then try writes on either side of the edge through refusal. Refused writes and recalls must
 * leave the document as it was, while measured sweeps may pass the bound.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BRALExceptions.hpp"
#include "LogCapture.hpp"
#include "configuration/BremConfiguration.hpp"
#include "configuration/JsonValueCount.hpp"

namespace {

using BRAL::BremConfiguration;
using BRAL::ImpedanceSweep;
using BRAL::jsonValueCount;
using BRAL::JsonValueLimitExceeded;
using BRAL::parseJsonWithin;
using nlohmann::json;

// The expected messages below spell the bound out as 250000, so a change of MaxValues has to
// change those texts too.
constexpr std::size_t kCap = BremConfiguration::MaxValues;

// A JSON array of `count` zeros: `count` + 1 values.
std::string zeros(std::size_t count) {
    // A count of 0 gives "[]", which is still one value; zeros(3) gives "[0,0,0]", four values.
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += i ? ",0" : "0";
    return text + "]";
}

std::string xml(const std::string& configuration) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>" + configuration +
           "</configuration>";
}

std::string repeat(const std::string& part, std::size_t count) {
    std::string text;
    text.reserve(part.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += part;
    return text;
}

// The values the configuration's document holds, counted from what it answers.
std::size_t documentValues(BremConfiguration& configuration) {
    return jsonValueCount(json::parse(configuration.getValue({})));
}

// The message of the BRALBadRequestException `write` raises; empty when it raises none.
std::string refusal(const std::function<void()>& write) {
    // Another type of exception is not caught here: it leaves the helper and fails the test, so it
    // cannot pass for a refusal.
    try {
        write();
    } catch (const BRAL::BRALBadRequestException& e) {
        return e.what();
    }
    return "";
}

const std::string kWouldHold = "The configuration would hold more than 250000 values.";

TEST(JsonValueCount, CountsEveryObjectArrayAndScalar) {
    const std::vector<std::pair<std::string, std::size_t>> cases{
        {"null", 1},       {"\"text\"", 1}, {"[]", 1},
        {"{}", 1},         {"[1,2,3]", 4},  {R"({"a":{"b":[1,"x",null]},"c":true})", 7},
        {"[{},{},[]]", 4},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(jsonValueCount(json::parse(text)), expected) << text;
        std::size_t counted = 0;
        // The limit is inclusive: a text of 4 values parses with a limit of 4 and is refused with
        // 3.
        EXPECT_EQ(parseJsonWithin(text, expected, counted), json::parse(text)) << text;
        EXPECT_EQ(counted, expected) << text;
        EXPECT_THROW(parseJsonWithin(text, expected - 1, counted), JsonValueLimitExceeded) << text;
    }
    std::size_t counted = 0;
    EXPECT_THROW(parseJsonWithin("[1,", 10, counted), json::parse_error);
}

TEST(JsonValueCount, GivesUpAtTheFirstValueBeyondTheLimit) {
    // Unterminated: the parser never reaches the end, so only the count can stop it.
    std::size_t counted = 0;
    // The array is the first value, so the 1000th object is the 1001st value and ends the parse.
    // Reading on to the end of the text would raise a parse_error instead.
    EXPECT_THROW(parseJsonWithin("[" + repeat("{},", 1000000), 1000, counted),
                 JsonValueLimitExceeded);
}

TEST(BremConfigurationSize, ABodyOfMoreValuesThanTheBoundIsRefused) {
    BremConfiguration configuration;
    configuration.putValue({}, R"({"s":[]})");
    // kCap zeros and their array.
    EXPECT_EQ(refusal([&] { configuration.putValue({"s"}, zeros(kCap)); }),
              "JSON holds more than 250000 values.");
    EXPECT_EQ(refusal([&] { configuration.postValue({"t"}, zeros(kCap)); }),
              "JSON holds more than 250000 values.");
    EXPECT_EQ(configuration.getValue({}), R"({"s":[]})");
    // A body of exactly the bound is read, but the document holds more than the body.
    EXPECT_EQ(refusal([&] { configuration.putValue({"s"}, zeros(kCap - 1)); }), kWouldHold);
    EXPECT_EQ(configuration.getValue({}), R"({"s":[]})");
}

// A configuration grown to exactly the bound: `document` and a member "filler" of zeros.
void fillToTheBound(BremConfiguration& configuration) {
    // {"frames":[]} holds 2 values, which leaves 249998; the filler array with its 249997 zeros
    // takes exactly these. The document must hold less than the bound and no "filler" yet, since
    // the unsigned difference would wrap.
    const std::size_t headroom = kCap - documentValues(configuration);
    // The member's array is a value of its own.
    configuration.postValue({"filler"}, zeros(headroom - 1));
    // A fatal failure here only returns from this helper; the calling test runs on.
    ASSERT_EQ(documentValues(configuration), kCap);
}

TEST(BremConfigurationSize, AtTheBoundWritesThatGrowTheDocumentAreRefusedAndChangeNothing) {
    struct Case {
        const char* what;
        std::function<void(BremConfiguration&)> write;
        bool refused;
    };
    // The document below has 6 values before the filler. Turning "t" from a text into [1] adds one
    // and is refused; emptying "frames" goes from 4 values to 1.
    const std::vector<Case> cases{
        {"a new member", [](auto& c) { c.postValue({"new"}, "[]"); }, true},
        {"an element appended", [](auto& c) { c.postValue({"frames"}, "{}"); }, true},
        {"a text replaced by an array", [](auto& c) { c.putValue({"t"}, "[1]"); }, true},
        {"an array replaced by a smaller one", [](auto& c) { c.putValue({"frames"}, "[]"); },
         false},
        {"a value replaced by one of the same size", [](auto& c) { c.putValue({"t"}, "7"); },
         false},
        {"a member removed", [](auto& c) { c.deleteValue({"frames"}); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new configuration for each case, because a case that frees values would give the next
        // one room.
        BremConfiguration configuration;
        configuration.putValue({}, R"({"frames":[{"id":1,"n":"a"}],"t":"Hall"})");
        fillToTheBound(configuration);
        const std::string before = configuration.getValue({});
        const std::string message = refusal([&] { c.write(configuration); });
        if (c.refused) {
            EXPECT_EQ(message, kWouldHold);
            EXPECT_EQ(configuration.getValue({}), before);
        } else {
            EXPECT_EQ(message, "");
            EXPECT_NE(configuration.getValue({}), before);
        }
    }
}

TEST(BremConfigurationSize, TheCountFollowsEveryKindOfChange) {
    ImpedanceSweep sweep;
    sweep.resistances = {8, 8.5};
    sweep.phases = {1, 2};
    sweep.timestamp = 5;
    const std::string stored = xml(
        "<impedance_sweeps><entry><channel_id>2</channel_id><phases>1.0</phases>"
        "<resistances>8.0</resistances><timestamp>3</timestamp></entry></impedance_sweeps>"
        "<frames><frame><n>x</n></frame></frames><s zelto-json=\"[[1,2],{&quot;a&quot;:[]}]\"/>");
    // A count kept too high after one of these changes would refuse the filler, and one kept too
    // low would let the extra array in, so both errors show below.
    const std::vector<std::pair<const char*, std::function<void(BremConfiguration&)>>> changes{
        {"nothing", [](auto&) {}},
        {"a document put whole", [](auto& c) { c.putValue({}, R"({"a":[1,[2,{"b":3}]]})"); }},
        {"a member created from an object", [](auto& c) { c.postValue({"m"}, R"({"x":[1,2]})"); }},
        {"a member created from an array", [](auto& c) { c.postValue({"m"}, "[1,{}]"); }},
        {"an element appended",
         [](auto& c) {
             c.postValue({"m"}, "[]");
             c.postValue({"m"}, R"({"id":{"deep":[1]},"v":1})");
         }},
        {"a member of null created",
         [](auto& c) {
             // The null and the object that takes its place count one each, so only the empty
             // object under "x" is added.
             c.putValue({}, R"({"n":null})");
             c.postValue({"n", "x"}, "{}");
         }},
        {"a value replaced",
         [](auto& c) {
             c.putValue({}, R"({"a":[1,2,3],"b":{}})");
             c.putValue({"a"}, R"({"x":"y"})");
         }},
        {"a value removed",
         [](auto& c) {
             c.putValue({}, R"({"a":[{"id":1,"v":[1,2]},{"id":2}]})");
             c.deleteValue({"a", "1"});
         }},
        {"sweeps added and cleared",
         [&](auto& c) {
             c.addSweep("1", sweep);
             c.addSweep("1", sweep);
             c.clearSweeps();
             c.addSweep("2", sweep);
         }},
        {"sweeps added to a null document", [&](auto& c) { c.addSweep("1", sweep); }},
        {"a recall",
         [&](auto& c) {
             c.putValue({}, R"({"kept":[1,2],"frames":[1,2,3,4]})");
             c.recall(Common::bytesFromText(stored));
         }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        BremConfiguration configuration;
        change(configuration);
        // Exactly at the bound the next value is refused and the first one freed is taken.
        fillToTheBound(configuration);
        EXPECT_EQ(refusal([&] { configuration.postValue({"one"}, "[]"); }), kWouldHold);
        configuration.deleteValue({"filler"});
        EXPECT_EQ(refusal([&] { configuration.postValue({"one"}, "[]"); }), "");
    }
}

// addSweep does not ask for headroom: with none left the sweep is still stored, and the document
// then really holds six values more than the bound.
TEST(BremConfigurationSize, MeasurementsAreKeptBeyondTheBound) {
    BremConfiguration configuration;
    configuration.putValue({}, R"({"frames":[]})");
    fillToTheBound(configuration);
    ImpedanceSweep sweep;
    sweep.resistances = {8};
    sweep.phases = {1};
    configuration.addSweep("1", sweep);
    EXPECT_EQ(configuration.sweepsFor("1").size(), 1U);
    EXPECT_EQ(documentValues(configuration), kCap + 6);
    // Beyond the bound, writes that do not grow the document still go through.
    EXPECT_EQ(refusal([&] { configuration.putValue({"frames"}, "[]"); }), "");
    EXPECT_EQ(refusal([&] { configuration.postValue({"frames"}, "{}"); }), kWouldHold);
}

TEST(BremConfigurationSize, ARecallOfMoreValuesThanTheBoundIsRefusedAndChangesNothing) {
    // Has to exist before the recalls, since the last check counts what they log.
    DeviceLayerTests::LogCapture log;
    // Root, section array and empty texts: kCap - 2 texts make the bound; the declaration, the
    // configuration and the section element are three of the nodes the text may have.
    const auto texts = [](std::size_t count) {
        return xml("<s>" + repeat("<e/>", count) + "</s>");
    };
    // The root and the section; the JSON text's array and its zeros.
    const auto jsonText = [](std::size_t count) {
        return xml("<s zelto-json=\"" + zeros(count) + "\"/>");
    };
    // The edges in numbers: 249997 elements and 3 other nodes make 250000 and are taken; one more
    // is refused although its values alone would fit. 249998 zeros, their array and the root make
    // 250000. In the last case each JSON text holds 125001 values and fits alone, but not both
    // together.
    const std::vector<std::pair<std::string, bool>> cases{
        {texts(kCap - 3), true},
        {texts(kCap - 2), false},
        {jsonText(kCap - 2), true},
        {jsonText(kCap - 1), false},
        {jsonText(kCap), false},
        {xml("<a zelto-json=\"" + zeros(kCap / 2) + "\"/><b zelto-json=\"" + zeros(kCap / 2) +
             "\"/>"),
         false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [text, taken] = cases[i];
        SCOPED_TRACE(i);
        BremConfiguration configuration;
        configuration.putValue({}, R"({"kept":"yes"})");
        if (taken) {
            configuration.recall(Common::bytesFromText(text));
            // The recalled text is measured alone: at its full 250000 values it is taken even
            // though "kept" stays beside it. A string member is answered as bare text, without
            // JSON quotes.
            EXPECT_EQ(configuration.getValue({"kept"}), "yes");
        } else {
            try {
                configuration.recall(Common::bytesFromText(text));
                ADD_FAILURE() << "recalled";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "Unable to parse Brem Configuration xml.");
            }
            EXPECT_EQ(configuration.getValue({}), R"({"kept":"yes"})");
        }
    }
    // The exception carries only a general message; the log names the bound, once for each of the
    // four refused cases.
    EXPECT_EQ(log.Count("error", "Brem Configuration xml holds more than 250000 values."), 4U);
}

}  // namespace
