// Amplifiers that come back with other settings than the project's, over HTTP against the
// service started from the default project: the differing settings the "sync" request lists,
// and the two ways of bringing the amplifier back in sync.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "BralEndToEnd.hpp"

using nlohmann::json;

namespace e2e {
namespace {

class BralSyncEndToEnd : public BralServiceFixture {
  protected:
    bool synced() {
        return expectJson(get("/bral/api/all_frames_are_synced"), "synced")
            .value("all_frames_are_synced", false);
    }

    json frame(const std::string& id) { return expectJson(get("/bral/frames/" + id), "frame"); }
    json channel(const std::string& id) {
        return expectJson(get("/bral/channels/" + id), "channel");
    }

    // Runs a "sync" request with that status; the status object of its event.
    json sync(SseStream& stream, const std::string& status) {
        const auto from = stream.received();
        const auto id = startJob({{"method", "sync"}, {"status", status}});
        const auto message = waitForStatus(stream, id, from);
        if (!message) {
            ADD_FAILURE() << "no status for sync " << status << ": " << shown(stream);
            return nullptr;
        }
        const auto body = json::parse(message->data.substr(message->data.find('{')));
        return body.at("events").at(0).at("obj");
    }

    static std::string fixed(double value) {
        char text[64];
        std::snprintf(text, sizeof text, "%f", value);
        return text;
    }
};

TEST_F(BralSyncEndToEnd, AnAmplifierChangedWhileAwayListsItsDifferencesUntilResolved) {
    SseStream& stream = listen();
    for (const std::string resolution : {"udic", "udop"}) {
        SCOPED_TRACE(resolution);
        const json listed = refresh();
        const json project = listed.at(0);
        const std::string frameId = project.at("id");
        const auto amplifier = amplifierOf(project);
        const json channels = expectJson(get("/bral/frames/" + frameId + "/channels"), "channels");
        const json before = channels.at(0);
        const std::string channelId = before.at("id");
        const bool mute = before.at("mute");
        const double attenuation = before.at("attenuation");

        // Nothing differs yet.
        EXPECT_FALSE(sync(stream, "start").contains("diff_result"));

        setOnline(amplifier.identifier, false);
        ASSERT_TRUE(waitUntil([&] { return frame(frameId)["mon_network_status"] != "online"; }))
            << frame(frameId);
        // The project changes while the amplifier cannot hear it.
        expectJson(put("/bral/channels/" + channelId,
                       json{{"mute", !mute}, {"attenuation", attenuation - 6}}.dump()),
                   "change while away");
        setOnline(amplifier.identifier, true);
        ASSERT_TRUE(waitUntil([&] { return !synced(); }, 5s)) << frame(frameId);
        EXPECT_EQ(frame(frameId)["synced"], false);

        const json status = sync(stream, "start");
        EXPECT_EQ(status.value("status", ""), "done") << status;
        ASSERT_TRUE(status.contains("diff_result")) << status;
        const json rows = json::parse(status["diff_result"].get<std::string>());
        const std::string name = project.at("name");
        const std::string place =
            name + " | " +
            std::to_string(std::stoi(before.at("channel_id").get<std::string>()) + 1);
        const std::string label = before.at("name");
        const json expected = {
            {project.at("device_id"), "channel", "attenuation", fixed(attenuation - 6),
             fixed(attenuation), place, place, label, label},
            {project.at("device_id"), "channel", "mute", !mute ? "Muted" : "Unmuted",
             mute ? "Muted" : "Unmuted", place, place, label, label}};
        // Only the two settings differ: sensors and monitoring values never give rows.
        EXPECT_EQ(rows, expected);

        const json resolved = sync(stream, resolution);
        EXPECT_EQ(resolved.value("status", ""), "done") << resolved;
        ASSERT_TRUE(waitUntil([&] { return synced(); }, 5s)) << frame(frameId);
        const json after = channel(channelId);
        const bool keepProject = resolution == "udic";
        EXPECT_EQ(after["mute"], keepProject ? !mute : mute);
        EXPECT_DOUBLE_EQ(after["attenuation"].get<double>(),
                         keepProject ? attenuation - 6 : attenuation);
        EXPECT_FALSE(sync(stream, "start").contains("diff_result"));
    }
}

// A recalled project's devices are the units of the network, with their identity: the rows of an
// amplifier that differs name it, and every frame shows its unit's own serial number.
TEST_F(BralSyncEndToEnd, RowsAndSerialNumbersOfARecalledProjectNameTheirAmplifiers) {
    SseStream& stream = listen();
    const json listed = refresh();
    std::map<std::string, std::string> serials;
    for (const auto& frame : listed) serials[frame.at("device_id")] = frame.at("serial_number");
    ASSERT_EQ(serials.size(), listed.size());
    std::set<std::string> distinct;
    for (const auto& [device, serial] : serials) {
        EXPECT_FALSE(serial.empty()) << device;
        distinct.insert(serial);
    }
    EXPECT_EQ(distinct.size(), serials.size()) << listed;

    const json project = listed.at(0);
    const std::string frameId = project.at("id");
    const json before = expectJson(get("/bral/frames/" + frameId + "/channels"), "channels").at(0);
    const auto package = get("/bral/api/system");
    ASSERT_EQ(package.status, 200);
    // The amplifier changes after the project was stored; recalling it puts the stored settings
    // against those the amplifier kept.
    expectJson(put("/bral/channels/" + before.at("id").get<std::string>(),
                   json{{"mute", !before.at("mute").get<bool>()}}.dump()),
               "change after the store");
    ASSERT_EQ(post("/bral/api/system", package.body).status, 200);
    ASSERT_TRUE(waitUntil([&] { return !synced(); }, 10s)) << frame(frameId);
    // The first frame out of sync says nothing of the others: wait until every amplifier of the
    // project is bound to its frame again.
    json recalled;
    ASSERT_TRUE(waitUntil(
        [&] {
            recalled = expectJson(get("/bral/frames"), "frames after the recall");
            if (recalled.size() != listed.size()) return false;
            for (const auto& frame : recalled) {
                const json& device = frame.value("device_id", json());
                if (!device.is_string() || !serials.contains(device.get<std::string>())) {
                    return false;
                }
            }
            return true;
        },
        10s))
        << recalled;

    for (const auto& frame : recalled) {
        EXPECT_EQ(frame.at("serial_number"), serials[frame.at("device_id")]) << frame;
    }
    const json status = sync(stream, "start");
    ASSERT_TRUE(status.contains("diff_result")) << status;
    const json rows = json::parse(status["diff_result"].get<std::string>());
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) EXPECT_EQ(row.at(0), project.at("device_id")) << row;
}

}  // namespace
}  // namespace e2e
