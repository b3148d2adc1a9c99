// The service in network mode against emulated amplifiers over OCP.1 on loopback.
#include <algorithm>
#include <set>

#include "NetworkEndToEnd.hpp"

namespace e2e {
namespace {

using json = nlohmann::json;

TEST_F(NetworkEndToEnd, TheAmplifiersBecomeFramesAndTheirChannelsOverOcp1) {
    const auto frames = refresh();
    ASSERT_EQ(frames.size(), 3u) << frames.dump();
    std::set<std::string> serials;
    for (const auto& frame : frames) serials.insert(frame.value("device_id", ""));
    EXPECT_EQ(serials, (std::set<std::string>{"SER-NA", "SER-NB", "SER-NC"}));
    EXPECT_FALSE(expectJson(get("/bral/channels"), "channels").empty());
}

TEST_F(NetworkEndToEnd, AWriteReachesTheDeviceAndTheDevicesOwnChangeReachesTheStream) {
    const auto mute = object("SER-NA", "Dev.Channels.0.Mute");
    const auto number = static_cast<std::uint32_t>(std::stoul(mute.substr(mute.rfind('/') + 1)));
    ASSERT_EQ(put(mute, R"({"Setting":true})").status, 200);
    EXPECT_TRUE(deviceMute(0, number));

    SseStream stream(port());
    ASSERT_EQ(httpRequest(port(), "POST", mute + "/subscriptions", kPropertyChanged,
                          {{"X-Zelto-Event-Connection-ID", stream.connectionId()}})
                  .status,
              200);
    ASSERT_TRUE(emulator_->changeSetting("net-a", "Dev.Channels.0.Mute", false));
    // The device's notification of the write above may still be on its way: the change made at
    // the device is the event with the new value.
    const auto event = stream.waitFor([number](const SseMessage& m) {
        if (m.event != "Device.Event") return false;
        const auto data = json::parse(m.data);
        return data.value("ObjectNumber", 0U) == number &&
               data["Data"].value("PropertyValue", true) == false;
    });
    ASSERT_TRUE(event) << stream.body();
    EXPECT_EQ(getJson(mute).value("Setting", true), false);
}

TEST_F(NetworkEndToEnd, ADeviceThatLeavesIsGoneAloneAndComesBack) {
    ASSERT_TRUE(emulator_->setPresent("net-b", false));
    EXPECT_TRUE(waitUntil([&] {
        const auto uuids = deviceUuids();
        return std::find(uuids.begin(), uuids.end(), deviceUuid("SER-NB")) == uuids.end();
    }));
    // The others are served meanwhile.
    EXPECT_EQ(get("/api/v1/devices/" + deviceUuid("SER-NA") + "/objects").status, 200);
    ASSERT_TRUE(emulator_->setPresent("net-b", true));
    EXPECT_TRUE(waitUntil([&] {
        const auto uuids = deviceUuids();
        return std::find(uuids.begin(), uuids.end(), deviceUuid("SER-NB")) != uuids.end();
    }));
    EXPECT_EQ(put(object("SER-NB", "Dev.Channels.0.Mute"), R"({"Setting":true})").status, 200);
}

TEST_F(NetworkEndToEnd, ASilentDeviceHoldsUpOnlyItsOwnWrites) {
    const auto silentMute = object("SER-NC", "Dev.Channels.0.Mute");
    const auto otherMute = object("SER-NA", "Dev.Channels.0.Mute");
    ASSERT_TRUE(emulator_->setSilent("net-c", true));
    // A write to the silent device fails when its call bound passes, and reads of it are still
    // answered from what the service knows of it.
    EXPECT_NE(put(silentMute, R"({"Setting":true})").status, 200);
    EXPECT_EQ(get(silentMute).status, 200);
    EXPECT_EQ(put(otherMute, R"({"Setting":true})").status, 200);
    ASSERT_TRUE(emulator_->setSilent("net-c", false));
}

}  // namespace
}  // namespace e2e
