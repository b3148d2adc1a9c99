/*
 * Tests that feed small legacy XML project documents to BremXMLProjectDataProvider and check what
 * it hands out. String helpers build the documents, a second group of helpers takes the results
 * apart again, and the tests compare these with expected values or with what BremConfiguration
 * reads back. The path followed is the provider's own: the constructor imports the text, then
 * componentSettings, devices and deviceSettings are asked in turn. Failures are driven through one
 * table, which records both the step at which an import stopped and the kind of error. The time
 * zone is process-wide state, so the fixture pins it before any document is imported and puts it
 * back afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/json_parser/error.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <boost/tokenizer.hpp>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "configuration/BremConfiguration.hpp"
#include "configuration/BremXMLProjectDataProvider.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "project/ProjectStoreRecallException.hpp"

namespace {

namespace pt = boost::property_tree;
using BRAL::BremXMLProjectDataProvider;
using Common::Bytes;
using Common::DeviceDescriptor;
using Common::ProjectStoreRecallException;
using nlohmann::json;

// Sets TZ for as long as it exists, so that the local standard time of legacy date-times is the
// same on every machine.
class PinnedTimeZone {
  public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer be valid once the environment changes. tzset then makes the C library take up
    // the new zone.
    explicit PinnedTimeZone(const char* zone) {
        if (const char* saved = std::getenv("TZ")) saved_ = saved;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Puts back exactly what the constructor found; a TZ that was not set is removed again, which
    // is not the same as setting it to an empty text. Objects may be nested, as the date-time test
    // does over the fixture's zone, provided they are destroyed in reverse order of creation.
    ~PinnedTimeZone() {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // A copy would restore TZ a second time, at the end of its own life, and so could change the
    // zone while another object still relies on it.
    PinnedTimeZone(const PinnedTimeZone&) = delete;
    PinnedTimeZone& operator=(const PinnedTimeZone&) = delete;

  private:
    // Has no value when TZ was not set at construction; an empty string means it was set but
    // empty.
    std::optional<std::string> saved_;
};

// Legacy date-times in these tests are local times three hours east of UTC.
class BremXMLProjectDataProviderTest : public ::testing::Test {
  protected:
    // In seconds. Tests take the UTC reading of a date-time's digits and subtract this:
    // 2019-03-07T14:05:09 read as UTC is 1551967509, so in the fixture's zone it is 1551967509 -
    // 10800 = 1551956709.
    static constexpr std::int64_t kZoneOffset = 3 * 3600;
    // POSIX zone texts give the offset to add to local time to reach UTC, so the sign is reversed:
    // -3 is three hours east, and the part in angle brackets is just the zone's name.
    PinnedTimeZone zone_{"<+03>-3"};
};

// ---- Documents ----

std::string document(const std::string& sections) {
    // The sections go in as they are, so a test can repeat a section, leave one out or pass broken
    // XML. The declaration matters to the tests of the node bound, since it counts as a node.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>" + sections +
           "</configuration>";
}

// The content is not escaped, which lets calls be nested to build a tree. Text that may hold
// markup characters has to go through xmlEscaped first.
std::string element(const std::string& name, const std::string& content) {
    return "<" + name + ">" + content + "</" + name + ">";
}

// A frame with all members the import needs; `more` follows them.
std::string frame(const std::string& deviceId, const std::string& channels,
                  const std::string& more = "<model>11</model>") {
    // The default model lets devices() succeed for a frame whose test does not care about models.
    // Passing an empty `more` gives a frame that still imports but has no model, so that it fails
    // only when devices() is called.
    return "<frame><frame_type>amplifier</frame_type><device_id>" + deviceId +
           "</device_id><channels>" + channels + "</channels>" + more + "</frame>";
}

std::string channel(const std::string& id, const std::string& more = "") {
    // The id is inserted without escaping, as in element, and `more` can add members such as a
    // name or a calibration date.
    return "<channel><id>" + id + "</id>" + more + "</channel>";
}

// `levels` elements "d" around `inner`.
std::string nested(std::size_t levels, const std::string& inner) {
    // For example, nested(2, "x") gives <d><d>x</d></d>. The text is built with loops, so the
    // helper itself has no trouble with the 100000 levels one failure case asks for.
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += "<d>";
    text += inner;
    for (std::size_t i = 0; i < levels; ++i) text += "</d>";
    return text;
}

std::string repeated(const std::string& text, std::size_t count) {
    // Used to reach bounds on size: many sibling elements for the node count, and many mentions of
    // one channel for the amount of channel data.
    std::string result;
    for (std::size_t i = 0; i < count; ++i) result += text;
    return result;
}

// Escapes the two characters that cannot stand literally in element text. The rest passes
// unchanged, which is enough for the short texts used here but would not do for attribute values,
// where quotes matter too.
std::string xmlEscaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '<') {
            escaped += "&lt;";
        } else if (c == '&') {
            escaped += "&amp;";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// ---- Reading what the provider made ----

json adaptationLayerSettings(const BremXMLProjectDataProvider& provider) {
    // Parses anew on each call, so two calls also show whether the provider still answers after an
    // earlier request. A missing member makes at() in the callers throw, which fails the test.
    return json::parse(Common::textFromBytes(provider.componentSettings("BRAdaptationLayer")));
}

// The "bral" member parsed; null when it is the empty text.
json importedFrames(const BremXMLProjectDataProvider& provider) {
    // The frames are a JSON text held as a string inside the outer JSON, so they need a second
    // parse. The empty text is caught first because parsing it would throw.
    const auto text = adaptationLayerSettings(provider).at("bral").get<std::string>();
    return text.empty() ? json() : json::parse(text);
}

// Unlike "bral", this member holds XML text; readXml or a BremConfiguration takes it from here.
std::string configurationText(const BremXMLProjectDataProvider& provider) {
    return adaptationLayerSettings(provider).at("configuration").get<std::string>();
}

pt::ptree readXml(const std::string& text) {
    std::istringstream in(text);
    pt::ptree tree;
    // Trimming drops the whitespace between elements, so trees compare equal however the texts are
    // indented. XML comments are kept as nodes, since the flag that drops them is not given, and a
    // comparison of trees therefore covers them as well.
    pt::read_xml(in, tree, pt::xml_parser::trim_whitespace);
    return tree;
}

// Gives the direct children only, in document order and with repeated names kept, so comparing the
// result checks order and count together.
std::vector<std::string> childNames(const pt::ptree& tree) {
    std::vector<std::string> names;
    for (const auto& child : tree) names.push_back(child.first);
    return names;
}

// The key under which a frame with that identifier is stored.
std::string keyOf(const std::string& identifier) {
    return Common::uuidToText(Common::deviceIdFromText(identifier));
}

// Keeps the stored order and any repeats, because both are part of what the channel tests check.
std::vector<std::string> channelIds(const json& frame) {
    std::vector<std::string> ids;
    for (const auto& channel : frame.at("channels")) ids.push_back(channel.at("id"));
    return ids;
}

// A legacy device settings block taken apart.
struct Block {
    // Counted from the start of the block, so it includes its own four bytes: a header of 16 bytes
    // gives offset 20.
    std::uint32_t offset = 0;
    std::string header;
    std::string data;
};

Block decode(const Bytes& bytes) {
    // The offset is stored with its lowest byte first; bytes 2C 01 00 00 make 0x2C + (0x01 << 8) =
    // 300. Both size checks must come before the assigns, because an offset below 4 or past the
    // end would form iterator ranges outside the bytes. The exception fails the calling test
    // instead of returning a half-filled block.
    if (bytes.size() < 4) throw std::logic_error("block shorter than its offset");
    Block block;
    for (int i = 0; i < 4; ++i) block.offset |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    if (block.offset < 4 || block.offset > bytes.size()) throw std::logic_error("bad offset");
    block.header.assign(bytes.begin() + 4, bytes.begin() + block.offset);
    block.data.assign(bytes.begin() + block.offset, bytes.end());
    return block;
}

// The value the first sweep timestamp of the document's sweep history is imported as.
std::string importedSweepTimestamp(const std::string& timestamp) {
    // The document has no frames or channels, so a failure can only come from the date-time. The
    // result stays a text, as the configuration stores it, and callers compare it with
    // std::to_string of the expected seconds.
    const BremXMLProjectDataProvider provider(document(
        element("impedance_sweeps", element("impedance_sweep", element("timestamp", timestamp)))));
    return readXml(configurationText(provider))
        .get<std::string>("configuration.impedance_sweeps.impedance_sweep.timestamp");
}

// ---- The main path ----

TEST_F(BremXMLProjectDataProviderTest, ImportsFramesWithTheirChannelsAndKeepsTheOtherSections) {
    // Holds an attribute, nested elements and a comment, each of which would be easy to lose on
    // the way through the import.
    const std::string notes =
        R"(<notes kind="free"><entry><text>kept</text></entry><!-- as written --></notes>)";
    // The first frame names its channels as "2 1", against their order in the document, and
    // channel 3 is named by no frame. Id 1 occurs twice, and the expected result has the name L,
    // so the first channel with an id is the one used.
    const std::string legacy = document(
        element("settings", element("setting", element("project", "Hall A"))) +
        element("frames",
                frame("1A:2B", "2 1", "<model>11</model><gain>3</gain>") +
                    frame("0:5", "2", "<model>1</model><model_name>9999 CW</model_name>")) +
        element("channels", channel("1", "<name>L</name>") + channel("2", "<name>R</name>") +
                                channel("3", "<name>unused</name>") +
                                channel("1", "<name>shadowed</name>")) +
        notes);
    const BremXMLProjectDataProvider provider(legacy);

    EXPECT_EQ(provider.header(),
              (Common::ProjectHeader{"Hall A", "Imported from Brem 1.3", "", "", "0"}));
    // The order of the names counts here, not just their presence.
    EXPECT_EQ(provider.componentNames(), (std::vector<std::string>{"BRAdaptationLayer", "vosk"}));
    EXPECT_EQ(Common::textFromBytes(provider.componentSettings("vosk")),
              R"({"vosk_feature_set":"brem"})");

    const json settings = adaptationLayerSettings(provider);
    EXPECT_EQ(settings.size(), 3u);
    EXPECT_EQ(settings.at("version"), json(1));
    const json frames = json::parse(settings.at("bral").get<std::string>());
    // Parsing and dumping again must give the same text, which pins the compact form with sorted
    // member names and not only the content.
    EXPECT_EQ(settings.at("bral").get<std::string>(), frames.dump());
    // A braced list of pairs that each begin with a string becomes a JSON object. In the expected
    // frames below, {right, left} holds objects instead of such pairs and therefore becomes an
    // array.
    const json right = {{"id", "2"}, {"name", "R"}};
    const json left = {{"id", "1"}, {"name", "L"}};
    // The key and "unique_id" both come from the device id: 0x1A shifted up by 32 bits is
    // 111669149696, and adding 0x2B = 43 gives 111669149739. Model numbers stay texts, and each
    // frame holds its own copy of the channels it names.
    EXPECT_EQ(frames, (json{{keyOf("111669149739"),
                             {{"frame_type", "amplifier"},
                              {"device_id", "1A:2B"},
                              {"channels", {right, left}},
                              {"model", "11"},
                              {"gain", "3"},
                              {"unique_id", "111669149739"}}},
                            {keyOf("5"),
                             {{"frame_type", "amplifier"},
                              {"device_id", "0:5"},
                              {"channels", {right}},
                              {"model", "1"},
                              {"model_name", "9999 CW"},
                              {"unique_id", "5"}}}}));

    // Every section but frames and channels, in document order, unchanged.
    const pt::ptree configuration = readXml(configurationText(provider));
    // Stops here if there is not exactly one root, since the lookups below would then mean little.
    ASSERT_EQ(configuration.size(), 1u);
    EXPECT_EQ(childNames(configuration.get_child("configuration")),
              (std::vector<std::string>{"settings", "notes"}));
    // Compares whole subtrees, including the attribute and the comment, against a direct reading
    // of the legacy document.
    EXPECT_EQ(configuration.get_child("configuration.notes"),
              readXml(legacy).get_child("configuration.notes"));
}

TEST_F(BremXMLProjectDataProviderTest, ALaterFrameOfTheSameDeviceReplacesTheEarlierOne) {
    // The two device ids differ only in the case of their hexadecimal digits, so they give the
    // same number and the same key. The slot member tells which of the two frames survived.
    const BremXMLProjectDataProvider provider(document(
        element("frames", frame("1A:2B", "", "<model>11</model><slot>first</slot>") +
                              frame("1a:2b", "", "<model>11</model><slot>second</slot>"))));
    const json frames = importedFrames(provider);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames.at(keyOf("111669149739")).at("slot"), "second");
    EXPECT_EQ(provider.devices().size(), 1u);
}

TEST_F(BremXMLProjectDataProviderTest, TheFrameIdentifierIsTheDeviceIdsTwoNumbersInOne) {
    struct Case {
        std::string deviceId;
        std::uint64_t frameId;
    };
    // The two halves are combined by OR, not by addition, as "1:300000000" shows: 0x100000000 |
    // 0x300000000 is 0x300000000, while a sum would be 0x400000000. For "500000002:3" the first
    // number is cut to 2 before the shift. The value 7fffffffffffffff is the largest second number
    // accepted; the failure table has the next one. Leading zeros do not count towards the length.
    const std::vector<Case> cases{
        {"1A:2B", 0x1A0000002Bull},
        {"0:1", 1},
        {"1:0", 0x100000000ull},
        {"ffffffff:FFFFFFFF", std::numeric_limits<std::uint64_t>::max()},
        // Only the low 32 bits of the first number count ...
        {"500000002:3", 0x200000003ull},
        // ... while the second is combined whole.
        {"1:300000000", 0x300000000ull},
        {"0:7fffffffffffffff", 0x7FFFFFFFFFFFFFFFull},
        {"00000000000000000000001:0000000000000000000002", 0x100000002ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceId);
        // The decimal text of the number is what keys, unique ids and device UUIDs derive from, so
        // the checks below compare each of them with this one value.
        const std::string identifier = std::to_string(c.frameId);
        const BremXMLProjectDataProvider provider(document(
            element("frames", frame(c.deviceId, "1")) + element("channels", channel("1"))));
        const json frames = importedFrames(provider);
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_TRUE(frames.contains(keyOf(identifier)));
        EXPECT_EQ(frames.at(keyOf(identifier)).at("unique_id"), identifier);
        const auto devices = provider.devices();
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].deviceUUID, Common::deviceIdFromText(identifier));
        const json header = json::parse(decode(provider.deviceSettings(devices[0])).header);
        // Read as unsigned, because the largest case does not fit a signed 64-bit number.
        EXPECT_EQ(header.at("frame_id").get<std::uint64_t>(), c.frameId);
        EXPECT_EQ(header.at("unique_id"), identifier);
    }
}

TEST_F(BremXMLProjectDataProviderTest, FramesWithoutDeviceGetNewVirtualIdentifiersInEveryImport) {
    // The first number is the counter the test follows; the second only has to consist of digits.
    const std::regex pattern("VIRTUAL_([0-9]+)_([0-9]+)");
    // The counter of the virtual identifier of each frame, by the frame's "slot".
    const auto virtualNumbers = [&](const BremXMLProjectDataProvider& provider) {
        std::map<std::string, std::uint64_t> numbers;
        const json frames = importedFrames(provider);
        // Items come in the order of their keys, which says nothing about the order of the frames
        // in the document. That is why the numbers are collected by slot.
        for (const auto& [key, frame] : frames.items()) {
            const std::string identifier = frame.at("unique_id");
            std::smatch match;
            // An ASSERT cannot be used here, since it returns without a value and this lambda
            // returns one. If the pattern does not match, the capture is empty and stoull below
            // throws, so the test still ends.
            EXPECT_TRUE(std::regex_match(identifier, match, pattern)) << identifier;
            EXPECT_EQ(key, keyOf(identifier));
            numbers[frame.at("slot")] = std::stoull(match[1]);
        }
        return numbers;
    };

    // An empty device id and "0:0" both count as having no device. Without new identifiers, the
    // two frames would have no number to tell them apart.
    const BremXMLProjectDataProvider first(
        document(element("frames", frame("", "", "<model>11</model><slot>a</slot>") +
                                       frame("0:0", "", "<model>11</model><slot>b</slot>"))));
    const auto firstNumbers = virtualNumbers(first);
    ASSERT_EQ(firstNumbers.size(), 2u);
    // Only differences are checked, because earlier tests in the same process may already have
    // moved the counter. The numbers are given out in document order, so b follows a directly.
    EXPECT_EQ(firstNumbers.at("b"), firstNumbers.at("a") + 1);
    for (const auto& device : first.devices()) {
        const json header = json::parse(decode(first.deviceSettings(device)).header);
        // A virtual frame has no device number to report, so the header's frame_id is 0 while its
        // unique_id still tells the frames apart.
        EXPECT_EQ(header.at("frame_id"), json(0));
    }

    // The counter goes on across provider objects, so a second import does not reuse an identifier
    // of the first. No other import may be put between the two, and the calls to devices() and
    // deviceSettings() above must not advance the counter either.
    const BremXMLProjectDataProvider second(
        document(element("frames", frame("", "", "<model>11</model><slot>c</slot>"))));
    EXPECT_EQ(virtualNumbers(second).at("c"), firstNumbers.at("b") + 1);
}

// ---- Channels ----

TEST_F(BremXMLProjectDataProviderTest, AFrameGetsTheChannelsItNamesInItsOrder) {
    struct Case {
        std::string text;
        std::vector<std::string> ids;
    };
    // Runs of separators and separators at either end give no empty tokens, so " ,3,,1. " yields
    // just 3 and 1. The underscore separates like other punctuation, and a channel named twice is
    // listed twice.
    const std::vector<Case> cases{
        {"3,1 2", {"3", "1", "2"}},
        {"3;1\t2", {"3", "1", "2"}},
        {" ,3,,1. ", {"3", "1"}},
        {"", {}},
        {"1 1", {"1", "1"}},
        {"x_1", {"x", "1"}},
        {"a-b/c", {"a", "b", "c"}},
        // Bytes beyond ASCII belong to the token.
        {"\xC3\xA4,1", {"\xC3\xA4", "1"}},
    };
    std::string channels;
    // Each id used in the table needs a channel, since naming one that does not exist stops the
    // import.
    for (const char* id : {"1", "2", "3", "x", "a", "b", "c", "\xC3\xA4"}) channels += channel(id);
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        const BremXMLProjectDataProvider provider(
            document(element("frames", frame("1:1", c.text)) + element("channels", channels)));
        // 4294967297 is the number for device id "1:1": 1 shifted up by 32 bits, plus 1.
        EXPECT_EQ(channelIds(importedFrames(provider).at(keyOf("4294967297"))), c.ids);
    }
}

TEST_F(BremXMLProjectDataProviderTest, ChannelTextsAreSplitAsBoostsDefaultTokenizerSplitsThem) {
    // Starts at 1 because a zero byte cannot stand in XML text.
    for (int c = 1; c < 0x80; ++c) {
        const std::string text = std::string("1") + static_cast<char>(c) + "2";
        SCOPED_TRACE("character " + std::to_string(c));
        // The third channel has the whole text as its id, for characters that do not separate:
        // "1a2" stays one token and needs a channel of that name, while "1,2" splits and uses the
        // first two. Escaping keeps < and & from being read as markup.
        const BremXMLProjectDataProvider provider(
            document(element("frames", frame("1:1", xmlEscaped(text))) +
                     element("channels", channel("1") + channel("2") + channel(xmlEscaped(text)))));
        // The expected tokens come from Boost itself, not from a list, so the test follows its
        // rules for space and punctuation exactly.
        boost::tokenizer<> tokens(text);
        EXPECT_EQ(channelIds(importedFrames(provider).at(keyOf("4294967297"))),
                  std::vector<std::string>(tokens.begin(), tokens.end()));
    }
}

// ---- Configuration ----

TEST_F(BremXMLProjectDataProviderTest, TheImportedConfigurationIsWrittenAsTheStoreWritesIt) {
    // A section the store writes back under the same names, with members in name order.
    const BremXMLProjectDataProvider provider(document(
        element("frames", frame("1:1", "7")) + element("channels", channel("7")) +
        element("ui_states", element("entry", element("id", "1") + element("open", "true")))));
    // The comparison after the round trip is of texts, not trees, so the declaration, the
    // whitespace and the order of members have to agree as well. A recall followed by a store then
    // leaves an imported configuration as it was.
    const std::string xml = configurationText(provider);
    BRAL::BremConfiguration store;
    store.recall(Common::bytesFromText(xml));
    EXPECT_EQ(Common::textFromBytes(store.store()), xml);
}

TEST_F(BremXMLProjectDataProviderTest, ImportedSectionsWithADotInTheirNameAreStoredUnderIt) {
    // Property tree paths use the dot as their separator, so writing such a name as a path would
    // split "a.b" into an element b below an element a. A dot at the start or the end is tried
    // too, where one part of such a path would be empty.
    for (const std::string name : {"a.b", ".lead", "trail."}) {
        SCOPED_TRACE(name);
        const BremXMLProjectDataProvider provider(
            document(element(name, element("entry", element("x", "1")))));
        BRAL::BremConfiguration store;
        store.recall(Common::bytesFromText(configurationText(provider)));
        const std::string stored = Common::textFromBytes(store.store());
        EXPECT_EQ(childNames(readXml(stored).get_child("configuration")),
                  std::vector<std::string>{name});
        // A second store reads what the first one wrote, which shows that the values under the
        // dotted name survive too, not just the name.
        BRAL::BremConfiguration again;
        again.recall(Common::bytesFromText(stored));
        EXPECT_EQ(again.getValue({}), store.getValue({}));
    }
}

TEST_F(BremXMLProjectDataProviderTest, TheStoreReadsTheImportedSweepHistory) {
    // The two sweeps place the timestamp last and first among their members, since the order must
    // not matter. The second has no dc_resistance, and its timestamp has a fraction.
    const std::string sweeps = element(
        "impedance_sweeps",
        element("impedance_sweep", element("channel_id", "7") + element("dc_resistance", "7.5") +
                                       element("reals", "3 0") + element("imags", "4 2") +
                                       element("timestamp", "2019-03-07T14:05:09")) +
            element("impedance_sweep", element("timestamp", "2020-06-15T12:30:45.75") +
                                           element("channel_id", "7") + element("reals", "1") +
                                           element("imags", "0")));
    const BremXMLProjectDataProvider provider(document(element("frames", frame("1:1", "7")) +
                                                       element("channels", channel("7")) + sweeps +
                                                       element("ui_states", "")));
    const std::string xml = configurationText(provider);
    // The frames and channels sections are gone, while the empty ui_states section is kept.
    EXPECT_EQ(childNames(readXml(xml).get_child("configuration")),
              (std::vector<std::string>{"impedance_sweeps", "ui_states"}));

    BRAL::BremConfiguration store;
    store.recall(Common::bytesFromText(xml));
    const auto recalled = store.sweepsFor("7");
    ASSERT_EQ(recalled.size(), 2u);
    EXPECT_EQ(recalled[0].timestamp, 1551967509 - kZoneOffset);
    // The DC resistance comes first, then the magnitude of each pair from reals and imags:
    // sqrt(3*3 + 4*4) = 5 and sqrt(0*0 + 2*2) = 2.
    EXPECT_EQ(recalled[0].resistances, (std::vector<float>{7.5f, 5.0f, 2.0f}));
    EXPECT_EQ(recalled[1].timestamp, 1592224245 - kZoneOffset);
    // Without a dc_resistance there is no leading entry, only the magnitude sqrt(1*1 + 0*0) = 1.
    EXPECT_EQ(recalled[1].resistances, (std::vector<float>{1.0f}));
}

TEST_F(BremXMLProjectDataProviderTest, OnlyTimestampsOfTheSweepHistoryAreConverted) {
    const std::string date = "2019-03-07T14:05:09";
    // The date stands in three places, but only the one at
    // impedance_sweeps/impedance_sweep/timestamp may change. One of the others is under the right
    // section in a different element, the last is under a different section. The sweep without a
    // timestamp must pass through instead of stopping the import.
    const BremXMLProjectDataProvider provider(document(
        element("impedance_sweeps", element("impedance_sweep", element("timestamp", date)) +
                                        element("impedance_sweep", element("channel_id", "3")) +
                                        element("entry", element("timestamp", date))) +
        element("history", element("impedance_sweep", element("timestamp", date)))));
    const pt::ptree configuration = readXml(configurationText(provider)).get_child("configuration");
    const auto& sweeps = configuration.get_child("impedance_sweeps");
    ASSERT_EQ(sweeps.size(), 3u);
    // Walks by position because two children share the name impedance_sweep, and a lookup by name
    // would find just the first.
    auto entry = sweeps.begin();
    EXPECT_EQ(entry->second.get<std::string>("timestamp"),
              std::to_string(1551967509 - kZoneOffset));
    EXPECT_EQ((++entry)->second.get<std::string>("channel_id"), "3");
    EXPECT_EQ((++entry)->second.get<std::string>("timestamp"), date);
    EXPECT_EQ(configuration.get<std::string>("history.impedance_sweep.timestamp"), date);
}

TEST_F(BremXMLProjectDataProviderTest, LegacyDateTimesAreLocalStandardTime) {
    struct Case {
        const char* zone;
        std::string text;
        std::int64_t seconds;
    };
    // An hour of 25 runs on into the next day: 2020-01-01T00:00:00 is 1577836800, and 25 * 3600 =
    // 90000 more gives 1577926800. Dropping a fraction toward zero turns -0.5 into 0, not -1. For
    // the zone one hour east in July, noon is 1593604800 - 3600; daylight saving time would have
    // taken off 7200.
    const std::vector<Case> cases{
        {"UTC0", "1970-01-01T00:00:00", 0},
        {"UTC0", "2020-06-15T12:30:45", 1592224245},
        {"UTC0", "2020-06-15T12:30:45.999", 1592224245},
        {"UTC0", "1969-12-31T23:59:59", -1},
        // Fractions are dropped toward zero, also before 1970.
        {"UTC0", "1969-12-31T23:59:59.5", 0},
        {"UTC0", "2000-02-29T00:00", 951782400},
        {"UTC0", "2020-01-01T25:00:00", 1577926800},
        // Boost's parser takes signs before numbers and month names.
        {"UTC0", "+2019-Mar-+7T+14:+5:+9", 1551967509},
        {"<+03>-3", "1970-01-01T03:00:00", 0},
        {"<+0530>-5:30", "1970-01-01T00:00:00", -19800},
        // Daylight saving time is never applied, not even in summer.
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2020-07-01T12:00:00", 1593604800 - 3600},
        {"EST5EDT,M3.2.0,M11.1.0", "2020-07-01T12:00:00", 1593604800 + 5 * 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.text);
        // Replaces the fixture's zone for one round and gives it back at the end of the loop body.
        // It has to exist before the import, which is when sweep timestamps are converted.
        const PinnedTimeZone zone(c.zone);
        EXPECT_EQ(importedSweepTimestamp(c.text), std::to_string(c.seconds));
    }
}

TEST_F(BremXMLProjectDataProviderTest, AnImportWithoutFramesHasNoDevices) {
    // Covers a document without sections, a frames section with nothing in it, and a document with
    // channels but no frames section.
    const std::vector<std::string> cases{
        "",
        element("frames", ""),
        element("settings", element("setting", element("project", "p"))) +
            element("channels", channel("1")),
    };
    for (const auto& sections : cases) {
        SCOPED_TRACE(sections);
        const BremXMLProjectDataProvider provider(document(sections));
        // Without frames the member is the empty text and not "{}", which is why importedFrames
        // treats that text separately.
        EXPECT_EQ(adaptationLayerSettings(provider).at("bral"), "");
        EXPECT_TRUE(provider.devices().empty());
        // Channels are left out of the configuration even when no frame took them over.
        EXPECT_TRUE(
            readXml(configurationText(provider)).get_child("configuration").count("channels") == 0);
    }
}

TEST_F(BremXMLProjectDataProviderTest, TheHeaderNamesTheProjectOfTheFirstSetting) {
    struct Case {
        std::string name;
        std::string sections;
        std::string projectName;
    };
    // Only the first project of the first setting in the first settings section counts. When that
    // setting has no project the name is empty, and a later setting is not searched.
    const std::vector<Case> cases{
        {"project", element("settings", element("setting", element("project", "Hall A"))),
         "Hall A"},
        {"no settings", element("frames", ""), ""},
        {"first setting without project",
         element("settings", element("setting", element("other", "x")) +
                                 element("setting", element("project", "late"))),
         ""},
        {"first of two settings sections",
         element("settings", element("setting", element("project", "one"))) +
             element("settings", element("setting", element("project", "two"))),
         "one"},
        {"first of two projects",
         element("settings",
                 element("setting", element("project", "one") + element("project", "two"))),
         "one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the whole header also shows that its other members stay the same, whatever the
        // document says about the project.
        EXPECT_EQ(BremXMLProjectDataProvider(document(c.sections)).header(),
                  (Common::ProjectHeader{c.projectName, "Imported from Brem 1.3", "", "", "0"}));
    }
}

// ---- Devices ----

TEST_F(BremXMLProjectDataProviderTest, DevicesAreTheFramesInKeyOrderWithTheTypeOfTheirModel) {
    struct Case {
        std::string model;
        std::string type;
    };
    // A model_name is matched without regard to case, and the result has the spelling of the known
    // type: "vra 7h99" becomes "VRA 7H99". The number may have a sign and leading zeros, so "+007"
    // is read as 7.
    const std::vector<Case> cases{
        {"<model>11</model>", "VRA 7H99"},
        {"<model>1</model>", "VRA 3333N"},
        {"<model>5</model><model_name>VRA 6666</model_name>", "VRA 6666"},
        {"<model>11</model><model_name>vra 7h99</model_name>", "VRA 7H99"},
        {"<model>+007</model>", "TX 6:9S"},
    };
    std::string frames;
    std::vector<DeviceDescriptor> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The device id is read as hexadecimal, while the expected identifier below is decimal.
        // The two agree only up to 9, so a tenth case would need the number converted: "0:10" is
        // device 16.
        frames += frame("0:" + std::to_string(i + 1), "", cases[i].model);
        expected.push_back({cases[i].type, Common::deviceIdFromText(std::to_string(i + 1))});
    }
    // Frames are listed by the text of their key, which is derived from the identifier and need
    // not follow the order of the document. The expected list is sorted by the same text.
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        return Common::uuidToText(a.deviceUUID) < Common::uuidToText(b.deviceUUID);
    });
    EXPECT_EQ(BremXMLProjectDataProvider(document(element("frames", frames))).devices(), expected);
}

TEST_F(BremXMLProjectDataProviderTest, ADeviceBlockIsOffsetHeaderAndFrame) {
    // One channel has a calibration date and the other an empty one, since the empty one must stay
    // empty instead of failing as an unreadable date.
    const BremXMLProjectDataProvider provider(document(
        element("frames", frame("1A:2B", "1 2")) +
        element("channels", channel("1", "<last_calibrated>2019-03-07T14:05:09</last_calibrated>") +
                                channel("2", "<last_calibrated/>"))));
    const auto devices = provider.devices();
    ASSERT_EQ(devices.size(), 1u);
    // The type comes from the descriptor, whatever the frame's model.
    const DeviceDescriptor descriptor{"TX 3:9S", devices[0].deviceUUID};
    const Bytes bytes = provider.deviceSettings(descriptor);
    const Block block = decode(bytes);

    EXPECT_EQ(block.offset, 4 + block.header.size());
    // Pins the exact bytes of the header: members in name order, data_size and version as texts,
    // but frame_id as a number.
    EXPECT_EQ(block.header, R"({"data_size":")" + std::to_string(block.data.size()) +
                                R"(","format":"BREM_LEGACY_JSON","frame_id":111669149739,)"
                                R"("type_id":"TX 3:9S","unique_id":"111669149739","version":"0"})");
    const json data = json::parse(block.data);
    EXPECT_EQ(block.data, data.dump());
    // The calibration date has become seconds in the pinned zone, 1551956709, still written as a
    // text. The rest is the stored frame unchanged.
    EXPECT_EQ(data,
              (json{{"frame_type", "amplifier"},
                    {"device_id", "1A:2B"},
                    {"channels",
                     {{{"id", "1"}, {"last_calibrated", std::to_string(1551967509 - kZoneOffset)}},
                      {{"id", "2"}, {"last_calibrated", ""}}}},
                    {"model", "11"},
                    {"unique_id", "111669149739"}}));

    // The stored frames keep the texts of the document.
    EXPECT_EQ(
        importedFrames(provider).at(keyOf("111669149739")).at("channels")[0].at("last_calibrated"),
        "2019-03-07T14:05:09");
    // Asking again gives the same bytes; the date is converted for the answer and not in the
    // stored frame, otherwise the second call would meet a number where it expects a date.
    EXPECT_EQ(provider.deviceSettings(descriptor), bytes);
}

TEST_F(BremXMLProjectDataProviderTest, ElementsNestedToTheBoundPassEveryStep) {
    // Three levels are used up before the nested elements start: configuration, frames and frame,
    // or configuration, channels and channel. With MaxNestingDepth - 3 more, the deepest element
    // lies exactly at the bound; the failure table goes one further with - 2.
    const std::size_t inside = BremXMLProjectDataProvider::MaxNestingDepth - 3;
    const BremXMLProjectDataProvider provider(
        document(element("frames", frame("1:1", "1", "<model>11</model>" + nested(inside, "f"))) +
                 element("channels", channel("1", nested(inside, "c")))));
    json expected = "c";
    // Wraps from the inside out, so two rounds give {"d":{"d":"c"}}.
    for (std::size_t i = 0; i < inside; ++i) expected = json{{"d", expected}};
    const json frame = importedFrames(provider).at(keyOf("4294967297"));
    EXPECT_EQ(frame.at("channels")[0].at("d"), expected.at("d"));
    const auto devices = provider.devices();
    ASSERT_EQ(devices.size(), 1u);
    // The data equals the stored frame because there is no calibration date to convert. The
    // frame's own nested elements are covered by this comparison too.
    EXPECT_EQ(json::parse(decode(provider.deviceSettings(devices[0])).data), frame);
}

// ---- Failures ----

enum class Step { Construction, ComponentSettings, Devices, DeviceSettings, Done };
// One value for each kind of exception importAll tells apart; DateTime stands for several Boost
// types, since the tests do not care which part of a date was bad.
enum class Failure {
    None,
    Recall,
    BadPath,
    PropertyTreeJson,
    JsonType,
    JsonParse,
    DateTime,
    OutOfRange,
    InvalidArgument
};

// For a failure, `step` is the phase that was running when the exception came, and `message` is
// filled only for the kinds whose text importAll passes on.
struct Outcome {
    Step step;
    Failure failure;
    std::string message;
};

// Imports `legacy` as a recall would, then asks for the settings of `extraComponent` (when
// given) and of a device that is not in the project (when `extraDevice`); tells where it
// stopped and why.
Outcome importAll(const std::string& legacy, const std::string& extraComponent, bool extraDevice) {
    // Moved on just before each phase starts, so that in a handler it still names the phase that
    // threw.
    Step step = Step::Construction;
    // Captures by reference, so it reads the step as it is when a handler calls it, not as it was
    // here.
    const auto stopped = [&](Failure failure, const std::string& message = "") {
        return Outcome{step, failure, message};
    };
    try {
        const BremXMLProjectDataProvider provider(legacy);
        step = Step::ComponentSettings;
        for (const auto& name : provider.componentNames()) provider.componentSettings(name);
        // Asked for after the provider's own components, so those must have succeeded before an
        // unknown name is tried.
        if (!extraComponent.empty()) provider.componentSettings(extraComponent);
        step = Step::Devices;
        auto devices = provider.devices();
        step = Step::DeviceSettings;
        // Put at the end of the list, so the project's own devices are answered first and the
        // failure can be laid to the added one.
        if (extraDevice) devices.push_back({"VRA 7H99", Common::deviceIdFromText("elsewhere")});
        for (const auto& device : devices) provider.deviceSettings(device);
        return Outcome{Step::Done, Failure::None, ""};
    } catch (const ProjectStoreRecallException& e) {
        // Joined as "<code> <message>", the form the expected texts in the table use.
        return stopped(Failure::Recall, std::to_string(e.code) + " " + e.message);
    } catch (const pt::ptree_bad_path&) {
        return stopped(Failure::BadPath);
    } catch (const pt::json_parser::json_parser_error&) {
        return stopped(Failure::PropertyTreeJson);
    } catch (const json::type_error&) {
        return stopped(Failure::JsonType);
    } catch (const json::parse_error&) {
        return stopped(Failure::JsonParse);
    } catch (const boost::bad_lexical_cast&) {
        return stopped(Failure::DateTime);
    } catch (const boost::gregorian::bad_year&) {
        // This and the next two Boost types derive from std::out_of_range, so their handlers must
        // stay above the one for it; otherwise a bad date would be reported as OutOfRange.
        return stopped(Failure::DateTime);
    } catch (const boost::gregorian::bad_month&) {
        return stopped(Failure::DateTime);
    } catch (const boost::gregorian::bad_day_of_month&) {
        return stopped(Failure::DateTime);
    } catch (const std::out_of_range& e) {
        // Reached only by range errors that are not one of the date types above. An exception of a
        // type not listed here leaves the function and fails the test through the framework.
        return stopped(Failure::OutOfRange, e.what());
    } catch (const std::invalid_argument& e) {
        return stopped(Failure::InvalidArgument, e.what());
    }
}

// The members with defaults come last, so that most rows of the table can end after the failure or
// the message.
struct FailureCase {
    std::string name;
    std::string legacy;
    Step step;
    Failure failure;
    // Compared when not empty; a recall error as "<code> <message>".
    std::string message = "";
    std::string extraComponent = "";
    bool extraDevice = false;
};

// Holds the single channel 1, so frames in the failure documents may name nothing else unless the
// channel is meant to be missing.
const std::string kChannels = element("channels", channel("1"));

// A good frame comes first, which shows that one bad frame stops the whole import instead of being
// skipped. With an empty argument the document is a complete project.
std::string withFrame(const std::string& frameXml) {
    return document(element("frames", frame("1:1", "1") + frameXml) + kChannels);
}

// The argument takes the place of the default model. A bad model does not stop the constructor, so
// these cases get as far as devices().
std::string withModel(const std::string& model) {
    return document(element("frames", frame("1:1", "1", model)) + kChannels);
}

// There are no frames, so the failure comes from the conversion of the timestamp, which is done
// during construction.
std::string sweepAt(const std::string& timestamp) {
    return document(
        element("impedance_sweeps", element("impedance_sweep", element("timestamp", timestamp))));
}

// Apart from the device id the document is good, so the id alone decides the outcome.
std::string withDeviceId(const std::string& deviceId) {
    return document(element("frames", frame(deviceId, "1")) + kChannels);
}

TEST_F(BremXMLProjectDataProviderTest, EveryFailureStopsTheImportWithItsError) {
    // The leading 1 in these texts is the error code, as importAll puts it before the message.
    const std::string parse = "1 Unable to parse xml file during import.";
    const std::string frameId = "1 FrameID could not be parsed.";
    const std::string model = "1 Unknown device model in imported frame.";
    // Calibration dates are converted only when a device's settings are asked for, so a bad one
    // passes the constructor and devices() and shows up in the last step.
    const auto withCalibration = [&](const std::string& date) {
        return document(element("frames", frame("1:1", "1")) +
                        element("channels", channel("1", element("last_calibrated", date))));
    };
    // In the attribute case the declaration, the configuration and MaxNodes - 2 elements come to
    // the bound exactly, so the attribute is what exceeds it. The large channel is 1 MiB and named
    // 65 times, so copying it into the frame would take 65 MiB although the document holds it
    // once. Model 4294967295 is still read as a number and then found unknown, while 4294967296 is
    // already out of range.
    const std::vector<FailureCase> cases{
        {"a complete project", withFrame(""), Step::Done, Failure::None},
        {"not well-formed", "<configuration><frames></configuration>", Step::Construction,
         Failure::Recall, parse},
        {"no XML at all", R"({"frames":[]})", Step::Construction, Failure::Recall, parse},
        {"nested one deeper than the bound",
         document(
             element("channels",
                     channel("1", nested(BremXMLProjectDataProvider::MaxNestingDepth - 2, "x")))),
         Step::Construction, Failure::Recall, parse},
        {"nested far too deeply", document(nested(100000, "")), Step::Construction, Failure::Recall,
         parse},
        // The declaration and the configuration element are two of the nodes.
        {"as many elements as the bound",
         document(repeated("<a/>", BremXMLProjectDataProvider::MaxNodes - 2)), Step::Done,
         Failure::None},
        {"one element more than the bound",
         document(repeated("<a/>", BremXMLProjectDataProvider::MaxNodes - 1)), Step::Construction,
         Failure::Recall, "1 Imported file has more than 250000 elements and attributes."},
        {"attributes count as well",
         document("<a x='1'/>" + repeated("<a/>", BremXMLProjectDataProvider::MaxNodes - 3)),
         Step::Construction, Failure::Recall,
         "1 Imported file has more than 250000 elements and attributes."},
        {"no configuration root", "<project><frames/></project>", Step::Construction,
         Failure::BadPath},
        {"configuration below the root", "<x><configuration/></x>", Step::Construction,
         Failure::BadPath},
        {"a dspnode frame among good ones",
         withFrame("<frame><frame_type>dspnode</frame_type><device_id>1:2</device_id>"
                   "<channels>1</channels></frame>" +
                   frame("1:3", "1")),
         Step::Construction, Failure::Recall,
         "1 DSP node frames are no longer supported. Use an older Brem (1.3.x) to open file"},
        {"no frame_type",
         withFrame("<frame><device_id>1:2</device_id><channels>1</channels></frame>"),
         Step::Construction, Failure::JsonType},
        {"frame_type not a text",
         withFrame("<frame><frame_type><a>1</a></frame_type><device_id>1:2</device_id>"
                   "<channels>1</channels></frame>"),
         Step::Construction, Failure::JsonType},
        {"no device_id",
         withFrame("<frame><frame_type>a</frame_type><channels>1</channels></frame>"),
         Step::Construction, Failure::JsonType},
        {"device_id not a text",
         withFrame("<frame><frame_type>a</frame_type><device_id><a>1</a></device_id>"
                   "<channels>1</channels></frame>"),
         Step::Construction, Failure::JsonType},
        {"no channels",
         withFrame("<frame><frame_type>a</frame_type><device_id>1:2</device_id></frame>"),
         Step::Construction, Failure::JsonType},
        {"channels not a text",
         withFrame("<frame><frame_type>a</frame_type><device_id>1:2</device_id>"
                   "<channels><a>1</a></channels></frame>"),
         Step::Construction, Failure::JsonType},
        {"an empty frame", withFrame("<frame/>"), Step::Construction, Failure::JsonType},
        {"device_id without colon", withDeviceId("1A"), Step::Construction, Failure::Recall,
         frameId},
        {"device_id without second number", withDeviceId("1A:"), Step::Construction,
         Failure::Recall, frameId},
        {"device_id without first number", withDeviceId(":2B"), Step::Construction, Failure::Recall,
         frameId},
        {"device_id of three numbers", withDeviceId("1A:2B:3C"), Step::Construction,
         Failure::Recall, frameId},
        {"device_id not hexadecimal", withDeviceId("1G:2B"), Step::Construction, Failure::Recall,
         frameId},
        {"device_id with prefix", withDeviceId("0x1A:2B"), Step::Construction, Failure::Recall,
         frameId},
        {"device_id with sign", withDeviceId("-1:2"), Step::Construction, Failure::Recall, frameId},
        {"device_id with space", withDeviceId("1A: 2B"), Step::Construction, Failure::Recall,
         frameId},
        {"device_id number beyond 64 bits", withDeviceId("10000000000000000:1"), Step::Construction,
         Failure::OutOfRange},
        {"device_id number beyond 63 bits", withDeviceId("1:8000000000000000"), Step::Construction,
         Failure::OutOfRange},
        {"a channel no channel has", document(element("frames", frame("1:1", "1 4")) + kChannels),
         Step::Construction, Failure::Recall, "1 Unable to find channel with ID."},
        {"a channel whose id is no text",
         document(element("frames", frame("1:1", "4")) +
                  element("channels", "<channel><id><n>4</n></id></channel>")),
         Step::Construction, Failure::Recall, "1 Unable to find channel with ID."},
        {"a large channel named too often",
         document(element("frames", frame("1:1", repeated("x ", 65))) +
                  element("channels", channel("x", element("data", std::string(1 << 20, 'v'))))),
         Step::Construction, Failure::Recall, "1 Imported frames refer to too much channel data."},
        {"an unreadable sweep timestamp", sweepAt("soon"), Step::Construction, Failure::DateTime},
        // Texts that Boost's number conversion once computed with an int overflow for.
        {"a sweep timestamp with a bad year", sweepAt("!20191-03-07T07:05:09"), Step::Construction,
         Failure::DateTime},
        {"a sweep timestamp with a bad month", sweepAt("2019-1!23456-07T07:05:09"),
         Step::Construction, Failure::DateTime},
        {"a sweep timestamp with a bad day", sweepAt("2019-03-!00007T07:05:09"), Step::Construction,
         Failure::DateTime},
        {"a sweep timestamp with bad minutes", sweepAt("2019-03-07T07:!00005:09"),
         Step::Construction, Failure::DateTime},
        {"a sweep timestamp with bad seconds",
         sweepAt("2019-03-07T07:05:\xC3"
                 "00009"),
         Step::Construction, Failure::DateTime},
        {"text beside the members of a frame",
         withFrame("<frame>t<frame_type>a</frame_type></frame>"), Step::Construction,
         Failure::PropertyTreeJson},
        {"a frame text that is no UTF-8",
         withModel("<model>11</model><model_name>\xFF</model_name>"), Step::Construction,
         Failure::JsonParse},
        {"another component", withFrame(""), Step::ComponentSettings, Failure::Recall,
         "1 Unrecognized component name.", "bral"},
        {"a component name in another case", withFrame(""), Step::ComponentSettings,
         Failure::Recall, "1 Unrecognized component name.", "BRAdaptationlayer"},
        {"no model", withModel(""), Step::Devices, Failure::Recall, model},
        {"a model neither by name nor by number",
         withModel("<model>12</model><model_name>TX 1:1</model_name>"), Step::Devices,
         Failure::Recall, model},
        {"model 0", withModel("<model>0</model>"), Step::Devices, Failure::Recall, model},
        {"a model number beyond 31 bits", withModel("<model>4294967295</model>"), Step::Devices,
         Failure::Recall, model},
        {"a model that is no number", withModel("<model>abc</model>"), Step::Devices,
         Failure::InvalidArgument, "invalid stoul argument"},
        {"an empty model", withModel("<model/>"), Step::Devices, Failure::InvalidArgument,
         "invalid stoul argument"},
        {"a model number beyond 64 bits", withModel("<model>99999999999999999999</model>"),
         Step::Devices, Failure::OutOfRange, "stoul argument out of range"},
        {"a model number beyond 32 bits", withModel("<model>4294967296</model>"), Step::Devices,
         Failure::OutOfRange, "stoul argument out of range"},
        {"a model that is no text", withModel("<model><n>1</n></model>"), Step::Devices,
         Failure::JsonType},
        {"a device not in the project", withFrame(""), Step::DeviceSettings, Failure::Recall,
         "1 Frame key not found in BRAL", "", true},
        {"an unreadable calibration date", withCalibration("yesterday"), Step::DeviceSettings,
         Failure::DateTime},
        {"a calibration date that does not exist", withCalibration("2019-02-30T00:00:00"),
         Step::DeviceSettings, Failure::DateTime},
        {"a calibration date without time", withCalibration("2019-02-03"), Step::DeviceSettings,
         Failure::OutOfRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = importAll(c.legacy, c.extraComponent, c.extraDevice);
        // The step is compared along with the kind of failure, so an error that turns up earlier
        // or later than before is noticed too. EXPECT lets the remaining cases run after a
        // mismatch.
        EXPECT_EQ(outcome.step, c.step);
        EXPECT_EQ(outcome.failure, c.failure);
        if (!c.message.empty()) {
            EXPECT_EQ(outcome.message, c.message);
        }
    }
}

}  // namespace
