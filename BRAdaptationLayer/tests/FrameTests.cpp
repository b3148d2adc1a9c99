/*
 * Runs frames and channels against simulated amplifiers and checks both directions of traffic. An
 * update sent to a frame or channel writes the members bound to a device object through to the
 * device and keeps other accepted keys as stored data; changes made on the device come back as
 * events that the fixture's listener collects. Tests play the device side through Hardware,
 * setting actuators or simulating sensor texts. Events arrive asynchronously, so a test first
 * waits for them with waitFor and only then looks at their content. Each test has its own fleet,
 * started in SetUp before a frame is made.
 */
#include <gtest/gtest.h>

#include <set>

#include "BRALExceptions.hpp"
#include "BRALTestSupport.hpp"
#include "ModelTable.hpp"
#include "Sensors.hpp"
#include "objects/BRALChannel.hpp"
#include "objects/BRALDeviceModelMap.hpp"

namespace {

using namespace BRALTests;
using BRAL::BRALFrameException;
using nlohmann::json;

// Compared as sets, a missing and an unexpected member both fail, while the order of members does
// not matter.
std::set<std::string> keysOf(const json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
}

// The members every frame has, whatever its model.
std::set<std::string> commonFrameMembers() {
    return {"device_id",
            "serial_number",
            "id",
            "synced",
            "model",
            "model_name",
            "dico_version",
            "mon_network_status",
            "bridged",
            "name",
            "power_status",
            "frame_type",
            "temperature_psm",
            "temperature_slot",
            "mon_frame_status",
            "mon_frame_reason",
            "flexi_enabled",
            "selected",
            "channels",
            "mon_chs_amp_status",
            "mon_chs_amp_reason",
            "mon_chs_load_status",
            "mon_chs_load_reason",
            "mon_chs_signal_status",
            "mon_chs_signal_reason",
            "__origin__"};
}

class EveryModel : public FrameFixture {
  protected:
    void SetUp() override {
        std::vector<std::pair<std::string, std::string>> fleet;
        for (const auto& model : SimulatedAmp::models())
            fleet.emplace_back("unit " + model.name, model.name);
        StartFleet(fleet);
    }
};

TEST_F(EveryModel, FrameAndChannelMembersFollowTheModelsFeatures) {
    // Frames and channels draw from one sequence: if the first model has 8 channels, its frame is
    // "1", its channels are "2" to "9", and the next frame is "10". The frames therefore have to
    // be made in the order of this loop.
    int expectedNextId = 1;
    for (const auto& model : SimulatedAmp::models()) {
        SCOPED_TRACE(model.name);
        auto frame = MakeFrame("unit " + model.name);
        EXPECT_EQ(frame->id(), std::to_string(expectedNextId++));
        EXPECT_EQ(frame->supportsFuseLimiter(), model.fuseLimiter);
        EXPECT_EQ(frame->supportsPowerPool(), model.powerPool);
        EXPECT_EQ(frame->supportsBridge(), model.bridge);
        EXPECT_EQ(frame->supportsToneGuard(), model.toneGuard);

        const auto description = frame->toJSON();
        auto expected = commonFrameMembers();
        if (model.fuseLimiter)
            expected.insert({"fuse_current_limit", "fuse_type", "fuse_actual_limit"});
        if (model.powerPool) expected.insert({"flexi_mode", "flexi_mains_voltage"});
        EXPECT_EQ(keysOf(description), expected);
        EXPECT_EQ(description["model"], BRAL::BRALDeviceModelMap::modelNumber(model.name));
        EXPECT_EQ(description["model_name"], model.name);
        EXPECT_EQ(description["flexi_enabled"], model.powerPool ? "1" : "0");
        EXPECT_EQ(description["frame_type"], "vosk");
        EXPECT_EQ(description["__origin__"], "discovery");
        EXPECT_EQ(description["mon_network_status"], "online");
        EXPECT_EQ(description["synced"], true);
        EXPECT_EQ(description["bridged"], false);

        const auto channels = frame->channels();
        ASSERT_EQ(channels.size(), static_cast<std::size_t>(model.channels));
        std::string ids;
        for (std::size_t k = 0; k < channels.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(channels[k]->id(), std::to_string(expectedNextId++));
            ids += (k ? " " : "") + channels[k]->id();
            const auto channel = channels[k]->toJSON();
            EXPECT_EQ(channel["id"], channels[k]->id());
            EXPECT_EQ(channel["channel_id"], channels[k]->id());
            EXPECT_EQ(channel["frame_id"], frame->id());
            EXPECT_EQ(channel["model"], description["model"]);
            // The number rises every four channels while the letter runs on: k = 5 gives 5 / 4 + 1
            // = 2 and 'F', so "OUT2.F".
            EXPECT_EQ(channel["routed_name"], "OUT" + std::to_string(k / 4 + 1) + "." +
                                                  std::string(1, static_cast<char>('A' + k)));
            EXPECT_EQ(channel["routing"], "primary");
            EXPECT_EQ(channel.contains("t1_frequency"), model.toneGuard);
            EXPECT_EQ(channel.contains("ptg2_sequential_support"), model.toneGuard);
            EXPECT_EQ(channel.contains("flexi_desired_vpl"), model.powerPool);
            // The JSON type of "bridged" depends on the model: a boolean false where bridging is
            // supported, the text "false" where it is not. A client that compares types sees the
            // difference. "controls_bridge" is a text in both.
            if (model.bridge) {
                EXPECT_EQ(channel["bridged"], false);
                EXPECT_EQ(channel["controls_bridge"], "true");
            } else {
                EXPECT_EQ(channel["bridged"], "false");
                EXPECT_EQ(channel["controls_bridge"], "false");
            }
        }
        EXPECT_EQ(description["channels"], ids);
    }
}

// One unit of a model with eight channels, which the tests rely on when they index channels up to
// 7.
class OneAmplifier : public FrameFixture {
  protected:
    void SetUp() override { StartFleet({{"amp", "VRA 7H99"}}); }
};

TEST_F(OneAmplifier, FrameUpdatesWriteTheDeviceAndMarkTheProjectDirtyOnce) {
    auto frame = MakeFrame("amp");
    // The 0 in the JSON and the 2 on the device stand for the same power state, and toJSON maps it
    // back. Power does not count as a change to the project, so the frame stays clean.
    frame->update(json{{"power_status", 0}});
    EXPECT_FALSE(frame->isDirty());
    auto power = std::dynamic_pointer_cast<OCAModel::IOcaPowerManager>(
        Active("amp")->GetObject({5, {}}).lock());
    std::uint8_t state = 0;
    power->GetState(state);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(frame->toJSON()["power_status"], 0);

    // "unknown" is dropped without an error, while "room" and "tags" in the next update are kept
    // and answered back.
    frame->update(json{{"selected", true}, {"name", "Stage left"}, {"unknown", 1}});
    frame->update(json{{"room", "Hall"}, {"tags", {"a", "b"}}, {"flexi_mains_voltage", "110"}});
    EXPECT_TRUE(frame->isDirty());
    // Becoming dirty is announced once; the device reports the changes back besides.
    const auto texts = listener->Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "project_dirty"), 1);

    const auto description = frame->toJSON();
    EXPECT_EQ(description["selected"], true);
    EXPECT_EQ(description["name"], "Stage left");
    EXPECT_EQ(description["room"], "Hall");
    EXPECT_EQ(description["tags"], json({"a", "b"}));
    EXPECT_EQ(description["flexi_mains_voltage"], "110");
    EXPECT_FALSE(description.contains("unknown"));
    EXPECT_EQ(frame->summaryJSON()["frame_name"], "Stage left");
}

// Frame updates write the bindings one after the other and stop at the first failure; stored keys
// come last and are then not reached. Channel updates differ: they try all bindings and collect
// the errors.
TEST_F(OneAmplifier, AFailedFrameWriteStopsTheUpdateBeforeTheStoredKeys) {
    auto frame = MakeFrame("amp");
    try {
        frame->update(json{{"fuse_current_limit", 100.0}, {"selected", true}, {"room", "Hall"}});
        FAIL() << "no exception";
    } catch (const BRALFrameException& e) {
        EXPECT_EQ(e.message(), "Can not set setting.(fuse_current_limit)");
        EXPECT_EQ(e.id(), frame->id());
    }
    const auto description = frame->toJSON();
    EXPECT_FALSE(description.contains("room"));
    // "selected" comes after the failing binding and was not reached.
    EXPECT_EQ(description["selected"], false);

    try {
        frame->update(json{{"name", std::string(65, 'x')}});
        FAIL() << "no exception";
    } catch (const BRALFrameException& e) {
        EXPECT_EQ(e.message(), "Failed to update device name(name)");
    }
    // A member of the wrong JSON type is the JSON library's error and writes nothing.
    EXPECT_THROW(frame->update(json{{"selected", "yes"}}), json::type_error);
    EXPECT_EQ(frame->toJSON()["selected"], false);
}

TEST_F(OneAmplifier, ChannelUpdatesWriteBindingsAndStoredKeys) {
    auto frame = MakeFrame("amp");
    auto channel = frame->channels().at(2);
    channel->update(json{{"unknown", true}});
    EXPECT_FALSE(frame->isDirty());
    // This marks the project dirty, yet toJSON still answers 32.0 for "gain" below, because the
    // value sent does not override the one already supplied.
    channel->update(json{{"gain", 3}});
    EXPECT_TRUE(frame->isDirty());

    channel->update(json{{"mute", true}, {"attenuation", -6.5}, {"name", "Sub"}, {"zone", "A"}});
    bool mute = false;
    Hardware<OCAModel::IOcaBooleanActuator>("amp", "Dev.Channels.2.Mute")->GetSetting(mute);
    EXPECT_TRUE(mute);
    const auto description = channel->toJSON();
    EXPECT_EQ(description["mute"], true);
    EXPECT_EQ(description["attenuation"], -6.5);
    EXPECT_EQ(description["gain"], 32.0);
    EXPECT_EQ(description["zone"], "A");
    // Unnamed, this channel would be "OUT1.C" (2 / 4 + 1 = 1, third letter). A name replaces that
    // text whole and leaves the routing alone.
    EXPECT_EQ(description["routed_name"], "Sub");
    EXPECT_EQ(description["routing"], "primary");
    // Stored values only fill what nothing else supplies.
    channel->update(json{{"model", 99}});
    EXPECT_EQ(channel->toJSON()["model"], BRAL::BRALDeviceModelMap::modelNumber("VRA 7H99"));
    EXPECT_EQ(channel->storeJSON()["model"], 99);

    // Every binding is tried; the stored keys of a failed update are not applied.
    try {
        // Nothing is rolled back: "mute" reaches the device although the update ends in an
        // exception. The message joins the errors of "attenuation" and "profile", each closed by a
        // full stop and a space.
        channel->update(
            json{{"attenuation", 5.0}, {"mute", false}, {"profile", 7}, {"tags", {"x"}}});
        FAIL() << "no exception";
    } catch (const BRAL::BRALChannelException& e) {
        EXPECT_EQ(
            e.message(),
            "Gain value can not be set(attenuation). Can not set switch position.(profile). ");
    }
    Hardware<OCAModel::IOcaBooleanActuator>("amp", "Dev.Channels.2.Mute")->GetSetting(mute);
    EXPECT_FALSE(mute);
    EXPECT_FALSE(channel->storeJSON().contains("tags"));
}

// settingJSON answers a setting as an object with that one member, and null for sensors, fixed
// texts and unknown names alike. "profile" is null too, although a channel update has a binding
// for it.
TEST_F(OneAmplifier, SettingsAreActuatorsOnly) {
    auto frame = MakeFrame("amp");
    EXPECT_EQ(frame->settingJSON("selected"), json({{"selected", false}}));
    // The device manager counts as a setting.
    EXPECT_EQ(frame->settingJSON("name"), json({{"name", frame->toJSON()["name"]}}));
    EXPECT_TRUE(frame->settingJSON("temperature_slot").is_null());
    EXPECT_TRUE(frame->settingJSON("frame_type").is_null());
    EXPECT_TRUE(frame->settingJSON("no such member").is_null());
    auto channel = frame->channels().front();
    EXPECT_EQ(channel->settingJSON("mute"), json({{"mute", false}}));
    EXPECT_TRUE(channel->settingJSON("profile").is_null());
    EXPECT_TRUE(channel->settingJSON("gain").is_null());
}

TEST_F(OneAmplifier, StoreAndRecallCarryApplicationData) {
    auto frame = MakeFrame("amp");
    frame->update(json{{"rack", "R1"}, {"position", 3}});
    frame->channels().at(1)->update(json{{"tags", {"left"}}, {"sensitivity", 1.5}});
    const auto stored = frame->storeJSON();
    EXPECT_EQ(stored["rack"], "R1");
    EXPECT_EQ(stored["__origin__"], "discovery");
    // Channel data is keyed by the device's role and not by the id, so it finds its channel again
    // when ids are given out anew. The entry holds the id and the stored keys only, no device
    // values such as "mute".
    EXPECT_EQ(
        stored["channels"]["Dev.Channels.1"],
        json({{"id", frame->channels().at(1)->id()}, {"tags", {"left"}}, {"sensitivity", 1.5}}));
    EXPECT_EQ(stored["channels"]["Dev.Channels.0"], json({{"id", frame->channels().at(0)->id()}}));

    // A frame of another run takes the data back.
    auto fresh = std::make_shared<BRAL::BRALPermMapSeqIDGenerator>(1);
    // Has to be swapped before MakeFrame, which draws the ids of the new frame and its channels
    // from it.
    generator = fresh;
    auto again = MakeFrame("amp");
    again->recallJSON(stored);
    const auto restored = again->storeJSON();
    EXPECT_EQ(restored["rack"], "R1");
    EXPECT_EQ(restored["position"], 3);
    EXPECT_EQ(again->channels().at(1)->toJSON()["tags"], json({"left"}));
    EXPECT_EQ(again->channels().at(1)->toJSON()["sensitivity"], 1.5);
    EXPECT_EQ(again->toJSON()["__origin__"], "discovery");
    // Taking back stored data is not a change to the project.
    EXPECT_FALSE(again->isDirty());
}

TEST_F(OneAmplifier, ChangesByAnotherClientArriveAsEvents) {
    auto frame = MakeFrame("amp");
    const auto channel = frame->channels().at(1);
    Hardware<OCAModel::IOcaBooleanActuator>("amp", "Dev.Channels.1.Mute")->SetSetting(true);
    Hardware<OCAModel::IOcaBooleanActuator>("amp", "Dev.Selected")->SetSetting(true);
    Hardware<OCAModel::IOcaStringActuator>("amp", "Dev.Channels.1.Label")->SetSetting("Fill");
    // The three changes are reported some time after the calls above return; without the wait the
    // checks would run on an incomplete list.
    ASSERT_TRUE(waitFor([&] { return listener->Changes().size() >= 3; }));
    extension->Flush();

    EXPECT_TRUE(listener->HasChange("channels", channel->id(), "mute", true));
    EXPECT_TRUE(listener->HasChange("frames", frame->id(), "selected", true));
    EXPECT_TRUE(listener->HasChange("channels", channel->id(), "name", "Fill"));
    const auto texts = listener->Texts();
    // A device-side change of a setting makes the project dirty, once.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "project_dirty"), 1);
    for (const auto& events : listener->Changes()) {
        for (const auto& e : events) {
            EXPECT_EQ(e["obj"]["id"], e["path"]["id"]);
            // Only a change of the module or DSP name recomputes the routing.
            EXPECT_FALSE(e["obj"].contains("routed_name"));
        }
    }
    // rfind from position 0 matches only at the start: the content type stands directly before the
    // JSON, without a separator. As this is the first text, the change is sent before
    // "project_dirty".
    EXPECT_EQ(texts.front().rfind("application/json{\"events\":[{\"obj\":{", 0), 0u)
        << texts.front();
}

TEST_F(OneAmplifier, StatusChangesSendTheFrameAggregateFirst) {
    auto frame = MakeFrame("amp");
    const auto channel = frame->channels().at(3);
    // The reason goes first: the aggregate is sent when the status changes and must already find
    // "Open load".
    Hardware<SimulatedAmp::StringSensor>("amp", "Dev.Channels.3.Status.LoadStatusReason")
        ->Simulate("Open load");
    Hardware<SimulatedAmp::StringSensor>("amp", "Dev.Channels.3.Status.LoadStatus")
        ->Simulate("Fault");
    ASSERT_TRUE(waitFor(
        [&] { return listener->HasChange("channels", channel->id(), "mon_load_status", 2); }));
    for (const auto& events : listener->Changes()) {
        // Batches without the status, such as one for the reason, are passed over. In the one that
        // counts, the frame's aggregate comes first, with the amp status as well as the load
        // status, and the channel's own change comes last.
        if (events.back()["obj"].contains("mon_load_status")) {
            ASSERT_EQ(events.size(), 2u);
            EXPECT_EQ(events[0]["path"], json({{"type", "frames"}, {"id", frame->id()}}));
            EXPECT_EQ(events[0]["obj"]["mon_chs_load_status"], 2);
            EXPECT_EQ(events[0]["obj"]["mon_chs_load_reason"], "Open load");
            EXPECT_EQ(events[0]["obj"]["mon_chs_amp_status"], 0);
            EXPECT_FALSE(events[0]["obj"].contains("id"));
            EXPECT_EQ(events[1]["obj"], json({{"id", channel->id()}, {"mon_load_status", 2}}));
        }
    }

    Hardware<SimulatedAmp::StringSensor>("amp", "Dev.Channels.2.ModuleName")->Simulate("AMP9");
    ASSERT_TRUE(waitFor([&] {
        return listener->HasChange("channels", frame->channels().at(2)->id(), "mod_label", "AMP9");
    }));
    EXPECT_TRUE(
        listener->HasChange("channels", frame->channels().at(2)->id(), "routed_name", "AMP9.C"));
    EXPECT_TRUE(
        listener->HasChange("channels", frame->channels().at(2)->id(), "routing", "primary"));
}

// One expectation for the frame. `statuses` needs eight entries, one for each channel, since the
// loop reads indexes 0 to 7.
struct AggregateCase {
    std::vector<std::string> statuses;
    json status;
    // The channel whose reason the frame shows.
    int reasonOf;
};

TEST_F(OneAmplifier, TheMonitoringAggregateShowsTheFirstWorstKnownStatus) {
    // The ranking does not follow the numbers: an unknown text gives 3 but ranks below the 0 of
    // OK, so a plain maximum would be wrong. With Warning, Fault, Warning, Fault on channels 1 to
    // 4 the frame shows 2 and the reason of channel 2, the first Fault. "Warning: OK" does not
    // count as a Warning.
    const std::vector<AggregateCase> cases{
        {{"OK", "OK", "OK", "OK", "OK", "OK", "OK", "OK"}, 0, 0},
        // A status without a known text ranks below OK.
        {{"Broken", "OK", "Broken", "Broken", "Broken", "Broken", "Broken", "Broken"}, 0, 1},
        {{"OK", "Warning: OK", "OK", "OK", "OK", "OK", "OK", "OK"}, 0, 0},
        {{"OK", "Warning", "Fault", "Warning", "Fault", "OK", "OK", "OK"}, 2, 2},
        {{"Broken", "Broken", "Broken", "Broken", "Broken", "Broken", "Broken", ""}, 3, 0},
    };
    auto frame = MakeFrame("amp");
    for (const auto& c : cases) {
        SCOPED_TRACE(json(c.statuses).dump());
        // Status and reason of every channel are written in each case, so nothing is left over
        // from the case before.
        for (int n = 0; n < 8; ++n) {
            const auto role = "Dev.Channels." + std::to_string(n) + ".Status.";
            Hardware<SimulatedAmp::StringSensor>("amp", role + "Status")->Simulate(c.statuses[n]);
            Hardware<SimulatedAmp::StringSensor>("amp", role + "StatusReason")
                ->Simulate("reason " + std::to_string(n));
        }
        const auto aggregate = frame->monitoringJSON();
        EXPECT_EQ(aggregate["mon_chs_amp_status"], c.status);
        EXPECT_EQ(aggregate["mon_chs_amp_reason"], "reason " + std::to_string(c.reasonOf));
        EXPECT_EQ(aggregate["mon_chs_load_status"], 0);
        EXPECT_EQ(aggregate["mon_chs_signal_reason"], "");
    }
}

TEST_F(OneAmplifier, SoftResetCompletesWhenTheDeviceReportsBack) {
    auto frame = MakeFrame("amp");
    // Returns once the device has set its reset flag back to false, so the flag can be read below
    // without waiting.
    frame->softReset();
    EXPECT_TRUE(frame->isDirty());
    bool reset = true;
    Hardware<OCAModel::IOcaBooleanActuator>("amp", "Dev.Reset.Soft")->GetSetting(reset);
    EXPECT_FALSE(reset);
}

class SlowResetAmplifier : public FrameFixture {
  protected:
    void SetUp() override {
        StartFleet({{"slow", "TX 6:9S"}}, json{{"slow", {{"ignores_soft_reset", true}}}});
    }
};

TEST_F(SlowResetAmplifier, SoftResetTimesOutWhenTheDeviceNeverReportsBack) {
    auto frame = MakeFrame("slow");
    // A frame waits 15 s for its device; this one need not wait that long to give up.
    EXPECT_EQ(frame->softResetTimeout(), std::chrono::seconds(15));
    // Has to be set before softReset, or the test would block for the full 15 seconds.
    frame->setSoftResetTimeout(std::chrono::milliseconds(20));
    try {
        frame->softReset();
        FAIL() << "no exception";
    } catch (const BRALFrameException& e) {
        EXPECT_EQ(e.message(), "Frame reset operation has timed out.");
    }
    EXPECT_FALSE(frame->isDirty());
}

TEST_F(OneAmplifier, AReplacedUnitRebindsTheFrameAndKeepsChannelData) {
    auto frame = MakeFrame("amp");
    // The frame object outlives the unit; the instance id is what shows that it is bound to
    // another one.
    const auto firstInstance = frame->instanceId();
    const auto channelIds = [&] {
        std::vector<std::string> ids;
        for (const auto& channel : frame->channels()) ids.push_back(channel->id());
        return ids;
    };
    const auto idsBefore = channelIds();
    frame->channels().at(5)->update(json{{"tags", {"kept"}}});
    // Drops the events of the update so far, so that the waits below see only those of the
    // replacement.
    listener->Clear();

    // Same identifier, new serial number: the unit counts as replaced rather than added.
    extension->recall(Common::bytesFromText(
        R"({"network":"127.0.0.1","simulation":{"job_step_ms":5,"soft_reset_ms":20,"drift_ms":0,)"
        R"("devices":[{"identifier":"amp","model":"VRA 7H99","serial":"S-NEW"}]}})"));
    // The two waits go in this order because the old unit may be in sync as well; waiting for
    // InSync alone could end before the exchange.
    ASSERT_TRUE(waitFor([&] { return frame->instanceId() != firstInstance; }));
    ASSERT_TRUE(waitFor([&] { return State("amp") == Common::DeviceStateCode::InSync; }));
    EXPECT_EQ(channelIds(), idsBefore);
    EXPECT_EQ(frame->channels().at(5)->toJSON()["tags"], json({"kept"}));
    ASSERT_TRUE(
        waitFor([&] { return listener->HasChange("frames", frame->id(), "device_id", "S-NEW"); }));
    // The new instance's objects are watched.
    listener->Clear();
    Hardware<OCAModel::IOcaBooleanActuator>("amp", "Dev.Channels.5.Mute")->SetSetting(true);
    EXPECT_TRUE(
        waitFor([&] { return listener->HasChange("channels", idsBefore[5], "mute", true); }));
}

}  // namespace
