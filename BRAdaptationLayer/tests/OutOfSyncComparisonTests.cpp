/*
 * Checks the comparison of a project's frame with the device's from the smallest part upwards: the
 * text of one setting, the pair of texts for two differing settings, then the rows for whole
 * frames and channels. The fakes answer toJSON() with a full description but settingJSON() with a
 * value for the listed names alone, and null for the rest. That difference is how a sensor reading
 * is told from a setting. Results are collected in a json argument that stays as it was when
 * nothing differs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MockFrames.hpp"
#include "model/BRALOutOfSyncComparison.hpp"

namespace {

using namespace BRALTests;
using ::testing::NiceMock;
using ::testing::Return;

// The setting is an object with one member, whose name decides how the value is read.
struct TextCase {
    json setting;
    std::string text;
};

TEST(OutOfSyncComparison, SettingsAreShownAsTheUserKnowsThem) {
    // The value 2 shows the role of the name: it reads "Muted" under mute, "Custom" under
    // flexi_mode and plain "2" under profile. Fractions get six decimals, so 1.5 becomes
    // "1.500000". Arrays and null have no text and give an empty one.
    const std::vector<TextCase> cases{
        {{{"mute", true}}, "Muted"},
        {{{"mute", 0}}, "Unmuted"},
        {{{"mute", 2}}, "Muted"},
        {{{"flexi_mode", 0}}, "Auto"},
        {{{"flexi_mode", 2}}, "Custom"},
        {{{"name", "Left"}}, "Left"},
        {{{"attenuation", 1.5}}, "1.500000"},
        {{{"attenuation", -6.0}}, "-6.000000"},
        {{{"selected", true}}, "On"},
        {{{"selected", false}}, "Off"},
        {{{"profile", 2}}, "2"},
        {{{"tags", {"a"}}}, ""},
        {{{"x", nullptr}}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(BRAL::displayText(c.setting), c.text) << c.setting;
    // A text where mute needs a number or a boolean is an error, not something to show as it
    // stands.
    EXPECT_THROW(BRAL::displayText({{"mute", "yes"}}), json::type_error);
}

struct RowCase {
    std::string op;
    json project;
    json device;
    std::vector<std::string> texts;  // empty: no row
};

TEST(OutOfSyncComparison, OnlySettingsThatDifferGiveRows) {
    const std::vector<RowCase> cases{
        {"replace", {{"mute", true}}, {{"mute", false}}, {"Muted", "Unmuted"}},
        {"replace", {{"attenuation", 1.5}}, {{"attenuation", 2.0}}, {"1.500000", "2.000000"}},
        // A sensor or application data is no setting on either side.
        {"replace", nullptr, nullptr, {}},
        {"replace", {{"mute", true}}, nullptr, {}},
        // What one side lacks shows empty, when the other side has it as a setting.
        {"remove", {{"name", "Left"}}, nullptr, {"Left", ""}},
        {"add", nullptr, {{"name", "Right"}}, {"", "Right"}},
        {"add", json::object(), {{"name", "Right"}}, {"", "Right"}},
        // The same display text is no difference.
        {"replace", {{"mute", 1}}, {{"mute", true}}, {}},
    };
    for (const auto& c : cases) {
        // The row starts as an empty array so that the check below can tell that a refused pair
        // adds nothing, not even one of its two texts.
        json row = json::array();
        const bool given =
            BRAL::settingTexts({{"op", c.op}, {"path", "/x"}}, c.project, c.device, row);
        EXPECT_EQ(given, !c.texts.empty()) << c.op << " " << c.project << " " << c.device;
        EXPECT_EQ(row, c.texts.empty() ? json::array() : json(c.texts));
    }
}

// The description is what toJSON() returns; the settings map says which of its members count as
// settings.
std::shared_ptr<NiceMock<FakeChannel>> fakeChannel(const json& description,
                                                   const std::map<std::string, json>& settings) {
    auto channel = std::make_shared<NiceMock<FakeChannel>>();
    ON_CALL(*channel, toJSON()).WillByDefault(Return(description));
    // The catch-all must come before the named answers: gMock uses the latest matching ON_CALL, so
    // in the reverse order null would hide them.
    ON_CALL(*channel, settingJSON(::testing::_)).WillByDefault(Return(json()));
    for (const auto& [name, value] : settings) {
        // The double braces build an object of one member, such as {"mute":true}, the shape
        // displayText() takes.
        ON_CALL(*channel, settingJSON(name)).WillByDefault(Return(json{{name, value}}));
    }
    return channel;
}

// Works like fakeChannel(), with the same order of catch-all and named answers, and also hands out
// the given channels.
std::shared_ptr<NiceMock<FakeFrame>> fakeFrame(
    const json& description, const std::map<std::string, json>& settings,
    std::vector<std::shared_ptr<BRAL::IBRALChannel>> channels) {
    auto frame = std::make_shared<NiceMock<FakeFrame>>();
    ON_CALL(*frame, toJSON()).WillByDefault(Return(description));
    ON_CALL(*frame, channels()).WillByDefault(Return(channels));
    ON_CALL(*frame, settingJSON(::testing::_)).WillByDefault(Return(json()));
    for (const auto& [name, value] : settings) {
        ON_CALL(*frame, settingJSON(name)).WillByDefault(Return(json{{name, value}}));
    }
    return frame;
}

TEST(OutOfSyncComparison, FrameAndChannelRowsNameWhereTheDifferenceIs) {
    // The project muted channel 2 and renamed the frame; the device reports other temperatures
    // (sensors) and has one channel less.
    const json projectFrame = {
        {"device_id", "S-1"}, {"id", "1"}, {"name", "Left"}, {"temperature_slot", 40}};
    const json deviceFrame = {
        {"device_id", "S-1"}, {"id", "1"}, {"name", "Stage"}, {"temperature_slot", 44}};
    const auto channel = [](const std::string& id, const std::string& channelId, bool mute) {
        return json{{"id", id},
                    {"channel_id", channelId},
                    {"name", "Out " + channelId},
                    {"mute", mute},
                    {"temperature", 35}};
    };
    // Channel "3" is muted here and not on the device, which gives the one channel row. Channel
    // "4" has no counterpart there and gives none. The slot temperatures 40 and 44 differ too, but
    // settingJSON() answers null for them on both sides.
    auto project = fakeFrame(projectFrame, {{"name", "Left"}},
                             {fakeChannel(channel("2", "2", false), {{"mute", false}}),
                              fakeChannel(channel("3", "3", true), {{"mute", true}}),
                              fakeChannel(channel("4", "4", true), {{"mute", true}})});
    auto device = fakeFrame(deviceFrame, {{"name", "Stage"}},
                            {fakeChannel(channel("2", "2", false), {{"mute", false}}),
                             fakeChannel(channel("3", "3", false), {{"mute", false}})});
    // Starts as null and becomes an array with the first row.
    json rows;
    BRAL::compareFrames(rows, *project, *device);
    // Values come in pairs, the project's before the device's: the texts, then the places, then
    // the ids or channel names. The channel with channel_id "3" is shown as number 4, after the
    // name of its frame on that side.
    EXPECT_EQ(rows, json::parse(R"([
        ["S-1","frame","name","Left","Stage","Left","Stage","1","1"],
        ["S-1","channel","mute","Muted","Unmuted","Left | 4","Stage | 4","Out 3","Out 3"]
    ])"));

    auto same = fakeFrame(projectFrame, {{"name", "Left"}}, {});
    json none;
    BRAL::compareFrames(none, *same, *same);
    // Without a difference the result stays null and does not become an empty array.
    EXPECT_TRUE(none.is_null());
}

TEST(OutOfSyncComparison, AChannelNumberThatIsNoNumberEndsTheComparison) {
    const json frameJSON = {{"device_id", "S-1"}, {"id", "1"}, {"name", "Left"}};
    // The mute values differ, so there is a difference to report for a channel whose number "x"
    // does not convert.
    auto a = fakeChannel({{"channel_id", "x"}, {"mute", true}}, {{"mute", true}});
    auto b = fakeChannel({{"channel_id", "x"}, {"mute", false}}, {{"mute", false}});
    json rows;
    EXPECT_THROW(BRAL::compareChannels(frameJSON, frameJSON, rows, *a, *b), std::invalid_argument);
}

}  // namespace
