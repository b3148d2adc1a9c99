// Frames and channels of the application interface over HTTP against the service started from
// the default project: the frames its amplifiers become after a refresh, their channels, writes
// to both, frames created and deleted on request, and the subscriptions that decide which
// changes of the devices are reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "BralEndToEnd.hpp"

using nlohmann::json;

namespace e2e {
namespace {

// Adds what the frame and channel tests need to compare the application interface with the device
// objects behind it.
class BralFramesEndToEnd : public BralServiceFixture {
  protected:
    // How many channel blocks ("Dev.Channels.<n>") the device has.
    std::size_t channelBlocks(const std::string& uuid) {
        static const std::regex block(R"(Dev\.Channels\.\d+)");
        std::size_t count = 0;
        for (const auto& object : getJson("/api/v1/devices/" + uuid + "/objects")) {
            // The whole role must match, so "Dev.Channels.0" counts but "Dev.Channels.0.Mute", an
            // object inside that block, does not.
            if (std::regex_match(object.value("Role", ""), block)) ++count;
        }
        return count;
    }

    // Ids are JSON texts even though they look like numbers, so they can be put into a path as
    // they are.
    std::string idOf(const json& described) { return described.at("id").get<std::string>(); }
};

// Compares three views of the same state: the listings, the single descriptions and the device
// objects. The frames are first matched to amplifiers by serial, then walked in UUID order to
// check the numbering, and finally walked in listing order to check the list of all channels.
TEST_F(BralFramesEndToEnd, RefreshTurnsEachAmplifierIntoAFrameWithItsChannels) {
    EXPECT_EQ(expectJson(get("/bral/frames"), "frames before the refresh"), json::array());
    EXPECT_EQ(expectJson(get("/bral/channels"), "channels before the refresh"), json::array());

    const json frames = refresh();
    const auto amplifiers = fleet();
    // Every amplifier of the default project's fleet has to become a frame, so an amplifier that
    // stays discovered only fails here.
    ASSERT_EQ(frames.size(), amplifiers.size()) << frames;
    const auto listed = idsOf(frames);
    // Text order differs from number order once ids have two digits: "10" comes before "2".
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end())) << "frames in id text order";

    // Frames and channels are numbered from one sequence: each device in the order of its UUID
    // gets the next number for its frame, then one for each of its channels.
    std::map<std::string, json> byDevice;
    // Keyed by UUID, the map sorts the frames into the order in which they were numbered, whatever
    // order the listing had.
    for (const auto& frame : frames) {
        const auto amplifier = amplifierOf(frame);
        SCOPED_TRACE(amplifier.identifier);
        EXPECT_EQ(frame["model_name"], amplifier.model);
        EXPECT_EQ(frame["model"], kModelNumbers.at(amplifier.model));
        EXPECT_EQ(frame["name"], amplifier.name);
        EXPECT_EQ(frame["mon_network_status"], "online");
        EXPECT_EQ(frame["synced"], true);
        EXPECT_EQ(frame["__origin__"], "discovery");
        // emplace() refuses a key that is already there, so a second frame for the same device is
        // caught here.
        EXPECT_TRUE(byDevice.emplace(amplifier.uuid, frame).second) << "two frames of a device";
    }
    // Shared by frames and channels. If the first device has four channels, its frame is 1, its
    // channels are 2 to 5 and the next device's frame is 6.
    int next = 1;
    std::map<std::string, json> channelsOfFrame;
    for (const auto& [uuid, frame] : byDevice) {
        const std::string id = idOf(frame);
        SCOPED_TRACE("frame " + id);
        EXPECT_EQ(id, std::to_string(next++));
        // Temperatures may drift between the two requests, so they are removed from both sides
        // before comparing.
        EXPECT_EQ(withoutReadings(expectJson(get("/bral/frames/" + id), "frame")),
                  withoutReadings(frame));
        const json channels = expectJson(get("/bral/frames/" + id + "/channels"), "channels");
        // The expected count comes from the device's own objects, not from the frame, so a channel
        // that was left out or invented shows up.
        EXPECT_EQ(channels.size(), channelBlocks(uuid));
        std::string channelList;
        for (const auto& channel : channels) {
            const std::string cid = idOf(channel);
            SCOPED_TRACE("channel " + cid);
            EXPECT_EQ(cid, std::to_string(next++));
            EXPECT_EQ(channel["channel_id"], cid);
            EXPECT_EQ(channel["frame_id"], id);
            EXPECT_EQ(channel["frame_name"], frame["name"]);
            EXPECT_EQ(channel["device_id"], frame["device_id"]);
            EXPECT_EQ(channel["model_name"], frame["model_name"]);
            EXPECT_EQ(channel["model"], frame["model"]);
            // A channel can be reached through its frame and directly, and both paths must give
            // the description found in the listing.
            EXPECT_EQ(withoutReadings(
                          expectJson(get("/bral/frames/" + id + "/channels/" + cid), "channel")),
                      withoutReadings(channel));
            EXPECT_EQ(withoutReadings(expectJson(get("/bral/channels/" + cid), "channel")),
                      withoutReadings(channel));
            // Builds the text the frame is expected to hold in "channels": the ids separated by
            // single spaces, as in "2 3 4 5".
            channelList += (channelList.empty() ? "" : " ") + cid;
        }
        EXPECT_EQ(frame["channels"], channelList);
        channelsOfFrame[id] = channels;
    }
    // All channels: those of the frames in the frames' order.
    json all = json::array();
    // Follows the text order of the frame ids, not the UUID order of the loop above, because the
    // listing of all channels is grouped that way.
    for (const auto& id : listed) {
        for (const auto& channel : channelsOfFrame[id]) all.push_back(channel);
    }
    EXPECT_EQ(withoutReadings(expectJson(get("/bral/channels"), "all channels")),
              withoutReadings(all));
}

// The second frame is needed to ask for an existing channel under a frame that does not own it.
TEST_F(BralFramesEndToEnd, WhatDoesNotExistIsNotFoundAndFramesNeedAKnownModel) {
    const json frames = refresh();
    const auto frame = idOf(frames.at(0));
    const auto otherFrame = idOf(frames.at(1));
    const auto channel = idOf(expectJson(get("/bral/frames/" + frame + "/channels"), "").at(0));
    struct Case {
        std::string method;
        std::string path;
        std::string body;
        int status;
    };
    // A POST to /bral/channels takes JSON inside JSON: the object is dumped to a text, and that
    // text is dumped again as a JSON string. A missing target gives 404, while a frame whose model
    // is absent, not a number or unknown gives 405.
    const std::vector<Case> cases = {
        {"GET", "/bral/frames/999", "", 404},
        {"GET", "/bral/frames/" + frame + "/elsewhere", "", 404},
        {"GET", "/bral/frames/" + frame + "/channels/999", "", 404},
        // A channel is found within its own frame only.
        {"GET", "/bral/frames/" + otherFrame + "/channels/" + channel, "", 404},
        {"GET", "/bral/channels/999", "", 404},
        {"PUT", "/bral/frames", "{}", 404},
        {"PUT", "/bral/frames/999", R"({"name":"x"})", 404},
        {"PUT", "/bral/channels/999", R"({"mute":true})", 404},
        {"PUT", "/bral/channels", R"({"mute":true})", 404},
        {"POST", "/bral/channels", json(json{{"device_id", "999"}}.dump()).dump(), 404},
        {"DELETE", "/bral/frames/999", "", 404},
        {"POST", "/bral/frames", R"({"name":"no model"})", 405},
        {"POST", "/bral/frames", R"({"model":"7"})", 405},
        {"POST", "/bral/frames", R"({"model":12})", 405},
        {"POST", "/bral/frames", R"({"model":0,"model_name":"No Such Model"})", 405},
    };
    for (const auto& c : cases) {
        const std::string what = c.method + " " + c.path + " " + c.body;
        // Each refusal has an empty body, and the path and body in `what` tell which case failed.
        expectText(httpRequest(port(), c.method, c.path, c.body), c.status, "", what);
    }
    // The refused creations must not have left a frame behind, so there are still as many frames
    // as amplifiers.
    EXPECT_EQ(expectJson(get("/bral/frames"), "frames afterwards").size(), fleet().size());
}

TEST_F(BralFramesEndToEnd, WritesAnswerTheNewDescriptionAndReachTheDevice) {
    // Takes a model with several channels, because the writes below address two of them by
    // different paths.
    const json frame = frameOfModel(refresh(), "TX 36:9S");
    const std::string id = idOf(frame);
    const std::string uuid = amplifierOf(frame).uuid;

    // Bindings and stored keys are written; members that are neither are ignored.
    const json named = expectJson(
        put("/bral/frames/" + id, R"({"name":"Left","room":"Hall","tags":["a"],"unknown":1})"),
        "PUT frame");
    EXPECT_EQ(named["name"], "Left");
    EXPECT_EQ(named["room"], "Hall");
    EXPECT_EQ(named["tags"], json({"a"}));
    EXPECT_FALSE(named.contains("unknown"));
    // Reading back shows that the answer described the stored state and did not merely echo the
    // request.
    EXPECT_EQ(withoutReadings(expectJson(get("/bral/frames/" + id), "frame read back")),
              withoutReadings(named));

    const json channels = expectJson(get("/bral/frames/" + id + "/channels"), "channels");
    ASSERT_GE(channels.size(), 2U);
    const std::string first = idOf(channels[0]);
    const std::string second = idOf(channels[1]);
    // The channels were fetched after the frame was renamed, so they have to carry its new name
    // already.
    EXPECT_EQ(channels[0]["frame_name"], "Left");

    struct Write {
        std::string method;
        std::string path;
        std::string body;
        std::string channel;
        json expected;
        std::string role;  // the mute object that must follow, if any
    };
    // The cases build on each other and must keep their order. The second sets the second channel
    // to -6 and finds it still unmuted; the third mutes that channel and expects the -6 to remain.
    // In the third, "device_id" holds the id of the channel, not that of an amplifier.
    const std::vector<Write> writes = {
        {"PUT",
         "/bral/channels/" + first,
         R"({"mute":true,"attenuation":-3.5,"zone":"Z1"})",
         first,
         {{"mute", true}, {"attenuation", -3.5}, {"zone", "Z1"}},
         "Dev.Channels.0.Mute"},
        {"PUT",
         "/bral/frames/" + id + "/channels/" + second,
         R"({"attenuation":-6})",
         second,
         {{"mute", false}, {"attenuation", -6.0}},
         ""},
        {"POST",
         "/bral/channels",
         json(json{{"device_id", second}, {"mute", true}}.dump()).dump(),
         second,
         {{"mute", true}, {"attenuation", -6.0}},
         "Dev.Channels.1.Mute"},
    };
    for (const auto& w : writes) {
        const std::string what = w.method + " " + w.path + " " + w.body;
        const json answer = expectJson(httpRequest(port(), w.method, w.path, w.body), what);
        // Only the members listed for the case are compared; the comparison with the channel read
        // back covers the others.
        for (const auto& [member, value] : w.expected.items()) {
            EXPECT_EQ(answer[member], value) << what << ": " << member;
        }
        EXPECT_EQ(withoutReadings(expectJson(get("/bral/channels/" + w.channel), what)),
                  withoutReadings(answer))
            << what;
        // The write must also arrive at the device, which is checked through the generic
        // interface. The second case writes no mute and therefore names no role.
        if (!w.role.empty()) {
            EXPECT_EQ(getJson(objectPath(uuid, w.role)).at("Setting"), true) << what;
        }
    }

    // A value the device refuses fails the write with its text, whichever path named the
    // channel; the channel keeps its value.
    for (const std::string& path :
         {"/bral/channels/" + first, "/bral/frames/" + id + "/channels/" + first}) {
        expectText(put(path, R"({"attenuation":10})"), 500,
                   "PUT '" + path + "': Gain value can not be set(attenuation). ", path);
    }
    // -3.5 comes from the first write above, so neither refused attempt may have replaced it.
    EXPECT_EQ(expectJson(get("/bral/channels/" + first), "after the refusal")["attenuation"], -3.5);
}

// The discovered frames are kept as the baseline for the counts and ids checked after creation and
// after deletion.
TEST_F(BralFramesEndToEnd, FramesCreatedOnRequestAreVirtualUntilDeleted) {
    const auto discovered = refresh();
    struct Case {
        json body;
        std::string model;
        int number;
    };
    // The model name decides when it is known; otherwise the first model of that number.
    const std::vector<Case> cases = {
        {{{"model", 1}, {"model_name", "9999 CW"}, {"name", "Spare"}, {"tags", {"new"}}},
         "9999 CW",
         1},
        {{{"model", 1}}, "VRA 3333N", 1},
        {{{"model", 5}, {"model_name", "VRA 6666"}}, "VRA 6666", 2},
    };
    std::vector<std::string> created;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        const json frame = expectJson(post("/bral/frames", c.body.dump()), "POST frame");
        EXPECT_EQ(frame["model_name"], c.model);
        EXPECT_EQ(frame["model"], c.number);
        EXPECT_EQ(frame["mon_network_status"], "offline");
        // No amplifier stands behind the frame, so there is no serial to report and the frame is
        // offline.
        EXPECT_EQ(frame["device_id"], "");
        for (const std::string member : {"name", "tags"}) {
            // Only a member the request contained is compared, since the other two cases send
            // neither a name nor tags.
            if (c.body.contains(member)) {
                EXPECT_EQ(frame[member], c.body[member]) << member;
            }
        }
        const std::string id = idOf(frame);
        EXPECT_EQ(withoutReadings(expectJson(get("/bral/frames/" + id), "created frame")),
                  withoutReadings(frame));
        const auto channels = expectJson(get("/bral/frames/" + id + "/channels"), "channels");
        EXPECT_FALSE(channels.empty());
        for (const auto& channel : channels) EXPECT_EQ(channel["frame_id"], id);
        created.push_back(id);
    }
    EXPECT_EQ(expectJson(get("/bral/frames"), "all frames").size(),
              discovered.size() + cases.size());
    // The generic interface has to agree: each created frame is also a device of the system, so
    // three cases add three devices.
    EXPECT_EQ(getJson("/api/v1/system/devices").size(), discovered.size() + cases.size());
    EXPECT_EQ(expectJson(get("/bral/api/project_status"), "status"),
              json({{"project_dirty", true}}));

    for (const auto& id : created) {
        // The channel ids have to be read before the deletion, because afterwards the frame's path
        // answers 404.
        const auto channels = idsOf(expectJson(get("/bral/frames/" + id + "/channels"), id));
        const auto deleted = del("/bral/frames/" + id);
        EXPECT_EQ(expectJson(deleted, "DELETE " + id), json::object());
        EXPECT_EQ(deleted.body, "{}");
        expectText(get("/bral/frames/" + id), 404, "", "deleted frame " + id);
        expectText(get("/bral/channels/" + channels.at(0)), 404, "", "its channel");
        // Deleting twice is not silently accepted: the second request finds nothing and answers
        // 404.
        expectText(del("/bral/frames/" + id), 404, "", "deleted again " + id);
    }
    // Comparing ids and not just the count shows that the deletions removed the created frames and
    // left the discovered ones.
    EXPECT_EQ(idsOf(expectJson(get("/bral/frames"), "frames afterwards")), idsOf(discovered));
    EXPECT_EQ(getJson("/api/v1/system/devices").size(), discovered.size());
}

TEST_F(BralFramesEndToEnd, DeletedDiscoveredFrameComesBackWithItsIdsOnTheNextRefresh) {
    const json frames = refresh();
    const json frame = frames.at(0);
    const std::string id = idOf(frame);
    // Kept from before the deletion, to be compared with the ids the frame's channels have after
    // it returns.
    const auto channels = idsOf(expectJson(get("/bral/frames/" + id + "/channels"), "channels"));
    const std::string uuid = amplifierOf(frame).uuid;

    EXPECT_EQ(del("/bral/frames/" + id).body, "{}");
    expectText(get("/bral/frames/" + id), 404, "", "deleted frame");
    // Its amplifier is discovered, not managed, again.
    EXPECT_EQ(getJson("/api/v1/system/unmanaged_devices"), json::array({uuid}));

    // The stream must be receiving before the refresh starts, or its report could be lost. `from`
    // then leaves out the events that listen() provoked.
    SseStream& stream = listen();
    const auto from = stream.received();
    const auto request = startJob({{"method", "refresh"}});
    const auto report = waitForStatus(stream, request, from);
    ASSERT_TRUE(report) << shown(stream);
    // The report counts only what this refresh added: the one deleted frame, not the frames that
    // were still there. The raw text is compared, so the layout of the event is checked as well.
    EXPECT_EQ(report->raw, requestStatusMessage(
                               {{"id", std::to_string(request)},
                                {"status", "done"},
                                {"discovery_report", {{"added_frames", 1}, {"error_frames", 0}}}}));
    // Neither the frame nor its channels may take new numbers, so anything that refers to them by
    // id still fits after the refresh.
    EXPECT_EQ(idsOf(expectJson(get("/bral/frames"), "frames")), idsOf(frames));
    EXPECT_EQ(idsOf(expectJson(get("/bral/frames/" + id + "/channels"), "channels")), channels);
}

TEST_F(BralFramesEndToEnd, SubscriptionsDecideWhichChangesAreReported) {
    const json frame = frameOfModel(refresh(), "TX 6:9S");
    const std::string id = idOf(frame);
    const std::string channel =
        idOf(expectJson(get("/bral/frames/" + id + "/channels"), "channels").at(0));

    // Every request answers "{}", also for what does not exist.
    for (const std::string route : {"subscribe", "unsubscribe"}) {
        // The bodies cover an unknown frame, an unknown channel, an unknown attribute, a missing
        // attribute and an unknown type.
        for (const json& body : {json{{"type", "frames"}, {"id", 999}, {"attr", "name"}},
                                 json{{"type", "channels"}, {"id", "999"}, {"attr", "mute"}},
                                 json{{"type", "frames"}, {"id", id}, {"attr", "no_such"}},
                                 json{{"type", "channels"}, {"id", channel}},
                                 json{{"type", "racks"}, {"id", 1}, {"attr", "name"}}}) {
            const auto answer = post("/bral/api/" + route, body.dump());
            EXPECT_EQ(expectJson(answer, route + " " + body.dump()), json::object());
            EXPECT_EQ(answer.body, "{}");
        }
    }

    SseStream& stream = listen();
    struct Case {
        std::string type;
        std::string target;
        json id;  // as the subscription names it: a number or a text
        std::string attr;
        json quiet;
        json loud;
        json marker;  // a change of another binding, which stays subscribed
    };
    // The frame is named by a number and the channel by a text, as both forms must work. `quiet`
    // and `loud` differ, so the second write is a real change: mute goes to true unreported, then
    // to false reported.
    const std::vector<Case> cases = {
        {"frames", id, std::stoi(id), "name", "Quiet", "Loud", {{"selected", true}}},
        {"channels", channel, channel, "mute", true, false, {{"attenuation", -1.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + " " + c.attr);
        const std::string path = "/bral/" + c.type + "/" + c.target;
        const json subscription = {{"type", c.type}, {"id", c.id}, {"attr", c.attr}};
        // Builds the exact message for one new value; the change carries only the id and the
        // changed attribute, not the whole description.
        const auto changed = [&](const json& value) {
            return rawIs(changeMessage(c.type, c.target, {{"id", c.target}, {c.attr, value}}));
        };
        const auto from = stream.received();
        EXPECT_EQ(post("/bral/api/unsubscribe", subscription.dump()).body, "{}");
        expectJson(put(path, json{{c.attr, c.quiet}}.dump()), "unreported write");
        // The device reports its changes in order: once the later change of another binding is
        // there, the unsubscribed one would have been as well.
        expectJson(put(path, c.marker.dump()), "reported write");
        json marked = c.marker;
        marked["id"] = c.target;
        // The marker has to arrive first: this wait makes the check that follows meaningful,
        // because by then the unsubscribed change has had its chance to appear.
        ASSERT_TRUE(stream.waitFor(rawIs(changeMessage(c.type, c.target, marked)), 10s, from))
            << shown(stream);
        // A deadline of zero looks only at messages that have already arrived, so proving the
        // absence costs no waiting time.
        EXPECT_FALSE(stream.waitFor(changed(c.quiet), 0s, from)) << shown(stream);

        EXPECT_EQ(post("/bral/api/subscribe", subscription.dump()).body, "{}");
        expectJson(put(path, json{{c.attr, c.loud}}.dump()), "write after subscribing");
        // `from` may stay as it was, since the message is recognised by the new value and that
        // value was not written earlier in this case.
        EXPECT_TRUE(stream.waitFor(changed(c.loud), 10s, from)) << shown(stream);
        // The value is also read back, so the reported change and the stored state are known to
        // agree.
        EXPECT_EQ(withoutReadings(expectJson(get(path), "read back"))[c.attr], c.loud);
    }
}

TEST_F(BralFramesEndToEnd, ImpedancesOfAChannelWithoutSweepsAreEmpty) {
    const auto frame = idOf(refresh().at(0));
    const auto channel = idOf(expectJson(get("/bral/frames/" + frame + "/channels"), "").at(0));
    // The suffix makes no difference here: the bare path, "/all" and "/other" each answer an empty
    // list.
    for (const std::string suffix : {"", "/all", "/other"}) {
        const auto answer = get("/bral/impedances/" + channel + suffix);
        EXPECT_EQ(expectJson(answer, suffix), json::array());
    }
    // An unknown channel is told apart from one without sweeps: it answers 404, not an empty list.
    expectText(get("/bral/impedances/999"), 404, "", "unknown channel");
}

}  // namespace
}  // namespace e2e
