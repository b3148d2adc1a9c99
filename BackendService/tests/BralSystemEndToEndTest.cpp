// Project download, recall and reset through the application interface over HTTP against the
// service started from the default project: the package as an attachment, frames that come back
// with their identifiers and data, packages that fail, and the way back to the project as it
// was first recalled.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BralEndToEnd.hpp"

using nlohmann::json;

namespace e2e {
namespace {

class BralSystemEndToEnd : public BralServiceFixture {
  protected:
    // A download: CORS, the JSON content headers every answer has, then the attachment headers
    // the generic interface's download sends as well.
    void expectAttachment(const HttpResponse& response, const std::string& file) {
        EXPECT_EQ(response.status, 200) << response.body;
        EXPECT_EQ(namesAfterCors(response),
                  (std::vector<std::string>{"Content-Type", "Content-Length", "ContentType",
                                            "Content-Disposition"}));
        EXPECT_EQ(response.header("Content-Type"), "application/json");
        EXPECT_EQ(response.header("ContentType"), "application/octet-stream");
        EXPECT_EQ(response.header("Content-Disposition"),
                  "attachment; filename = \"" + file + "\"");
        EXPECT_EQ(response.body.rfind("<?xml", 0), 0U) << response.body.substr(0, 100);
    }

    // A successful recall: 200 with JSON content headers and no body.
    void expectRecalled(const HttpResponse& response, const std::string& what) {
        EXPECT_EQ(response.status, 200) << what << ": " << response.body;
        EXPECT_EQ(namesAfterCors(response), kBralContentHeaders) << what;
        EXPECT_EQ(response.header("Content-Type"), "application/json") << what;
        EXPECT_EQ(response.body, "") << what;
    }

    json frames() { return withoutReadings(expectJson(get("/bral/frames"), "frames")); }
    json channels() { return withoutReadings(expectJson(get("/bral/channels"), "channels")); }

    // Whether the frames and channels become `frameList` and `channelList`: recalled
    // amplifiers report their state once their units are found again.
    bool becomes(const json& frameList, const json& channelList,
                 std::chrono::milliseconds deadline = 10s) {
        return waitUntil([&] { return frames() == frameList && channels() == channelList; },
                         deadline);
    }
};

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    const auto at = text.find(what);
    if (at == std::string::npos) throw std::runtime_error("'" + what + "' is not in the package");
    return text.replace(at, what.size(), with);
}

TEST_F(BralSystemEndToEnd, DownloadIsTheProjectPackageAsAnAttachmentNamedAfterTheProject) {
    const json listed = refresh();
    auto download = get("/bral/api/system");
    expectAttachment(download, "Untitled.xml");
    EXPECT_NE(download.body.find("<Name>Untitled</Name>"), std::string::npos);
    // Every managed amplifier is in it.
    for (const auto& frame : listed) {
        EXPECT_NE(download.body.find(amplifierOf(frame).uuid), std::string::npos) << frame["id"];
    }

    ASSERT_EQ(put("/bral/settings/1", R"({"project":"Show 2"})").status, 200);
    download = get("/bral/api/system");
    expectAttachment(download, "Show 2.xml");
    EXPECT_NE(download.body.find("<Name>Show 2</Name>"), std::string::npos);
}

// A project name is the client's text: whatever it holds, both downloads keep their headers, and
// the file name survives in the extended form.
TEST_F(BralSystemEndToEnd, DownloadHeadersHoldAnyProjectName) {
    struct Case {
        std::string name;
        std::string bral;
        std::string generic;
    };
    const std::vector<Case> cases = {
        {"evil\r\nX-Injected: 1",
         R"(attachment; filename = "evil__X-Injected: 1.xml"; filename*=UTF-8''evil%0D%0AX-Injected%3A%201.xml)",
         R"(attachment; filename = "evil__X-Injected: 1_v0.0.0.xml"; filename*=UTF-8''evil%0D%0AX-Injected%3A%201_v0.0.0.xml)"},
        {"say \"hi\"",
         R"(attachment; filename = "say _hi_.xml"; filename*=UTF-8''say%20%22hi%22.xml)",
         R"(attachment; filename = "say _hi__v0.0.0.xml"; filename*=UTF-8''say%20%22hi%22_v0.0.0.xml)"},
        {"Bühne", R"(attachment; filename = "B_hne.xml"; filename*=UTF-8''B%C3%BChne.xml)",
         R"(attachment; filename = "B_hne_v0.0.0.xml"; filename*=UTF-8''B%C3%BChne_v0.0.0.xml)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(put("/bral/settings/1", json{{"project", c.name}}.dump()).status, 200);
        for (const auto& [path, disposition] :
             {std::pair{"/bral/api/system", c.bral}, std::pair{"/api/v1/system", c.generic}}) {
            SCOPED_TRACE(path);
            const auto download = get(path);
            EXPECT_EQ(download.status, 200);
            EXPECT_FALSE(download.header("X-Injected")) << download.header("X-Injected").value();
            EXPECT_EQ(download.header("Content-Disposition"), disposition);
            EXPECT_EQ(download.body.rfind("<?xml", 0), 0U) << download.body.substr(0, 100);
        }
    }
}

TEST_F(BralSystemEndToEnd, RecalledPackageBringsBackFramesTheirIdsAndTheirData) {
    const json listed = refresh();
    ASSERT_GE(listed.size(), 2U);
    const std::string kept = listed[0].at("id");
    const std::string dropped = listed[1].at("id");
    const std::string channel =
        expectJson(get("/bral/frames/" + kept + "/channels"), "channels").at(0).at("id");
    expectJson(put("/bral/frames/" + kept, R"({"rack":"R7","tags":["main"]})"), "frame data");
    expectJson(put("/bral/channels/" + channel, R"({"zone":"Z1"})"), "channel data");
    const json framesBefore = frames();
    const json channelsBefore = channels();
    const auto package = get("/bral/api/system");
    ASSERT_EQ(package.status, 200);

    // Changes after the download: a frame goes, a virtual one comes, their data changes.
    EXPECT_EQ(del("/bral/frames/" + dropped).body, "{}");
    expectJson(post("/bral/frames", R"({"model":1})"), "virtual frame");
    expectJson(put("/bral/frames/" + kept, R"({"rack":"R8","tags":[]})"), "frame data");
    expectJson(put("/bral/channels/" + channel, R"({"zone":"Z2"})"), "channel data");
    ASSERT_NE(frames(), framesBefore);
    ASSERT_NE(channels(), channelsBefore);

    SseStream& stream = listen();
    const auto from = stream.received();
    expectRecalled(post("/bral/api/system", package.body), "recall");
    EXPECT_TRUE(becomes(framesBefore, channelsBefore))
        << "frames " << frames() << "\nexpected " << framesBefore;
    EXPECT_EQ(idsOf(frames()), idsOf(listed));
    EXPECT_TRUE(stream.waitFor(dataIs("project_up_to_date"), 10s, from)) << shown(stream);
    EXPECT_EQ(expectJson(get("/bral/api/project_status"), "status"),
              json({{"project_dirty", false}}));
}

// Amplifiers keep their settings while the project is recalled: a package taken from them
// finds them as it describes them, in sync.
TEST_F(BralSystemEndToEnd, AmplifiersThatKeptTheirSettingsAreInSyncAfterARecall) {
    const json listed = refresh();
    const std::string frame = listed[0].at("id");
    const std::string channel =
        expectJson(get("/bral/frames/" + frame + "/channels"), "channels").at(0).at("id");
    const bool factory = expectJson(get("/bral/channels/" + channel), "channel")["mute"];
    expectJson(put("/bral/channels/" + channel, json{{"mute", !factory}}.dump()), "mute");
    expectJson(put("/bral/frames/" + frame, R"({"name":"Kept"})"), "name");
    const json framesBefore = frames();
    const json channelsBefore = channels();
    const auto package = get("/bral/api/system");
    ASSERT_EQ(package.status, 200);

    expectRecalled(post("/bral/api/system", package.body), "recall");
    EXPECT_TRUE(becomes(framesBefore, channelsBefore, 3s))
        << "frames " << frames() << "\nexpected " << framesBefore;
    EXPECT_EQ(expectJson(get("/bral/api/all_frames_are_synced"), "synced"),
              json({{"all_frames_are_synced", true}}));
}

// An amplifier whose settings changed after the download differs from the recalled project: it
// is reported out of sync until a synchronisation request resolves it. The recall is repeated,
// since the outcome must not depend on when the amplifiers are found again.
TEST_F(BralSystemEndToEnd, AmplifierThatDiffersFromTheRecalledPackageIsOutOfSyncUntilResolved) {
    const json listed = refresh();
    const std::string frame = listed[0].at("id");
    const std::string channel =
        expectJson(get("/bral/frames/" + frame + "/channels"), "channels").at(0).at("id");
    const bool packaged = expectJson(get("/bral/channels/" + channel), "channel")["mute"];
    const auto package = get("/bral/api/system");
    ASSERT_EQ(package.status, 200);
    const auto synced = [this] {
        return expectJson(get("/bral/api/all_frames_are_synced"), "synced")
            .value("all_frames_are_synced", true);
    };
    SseStream& stream = listen();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        expectJson(put("/bral/channels/" + channel, json{{"mute", !packaged}}.dump()), "mute");
        expectRecalled(post("/bral/api/system", package.body), "recall");
        ASSERT_TRUE(waitUntil([&] { return !synced(); }, 2s))
            << "the amplifier is taken as the package describes it: " << frames();
        for (const auto& described : frames()) {
            EXPECT_EQ(described["synced"], described["id"] != frame) << described["id"];
        }
        EXPECT_EQ(expectJson(get("/bral/channels/" + channel), "recalled")["mute"], packaged);

        // The amplifier takes over the project's configuration.
        const auto from = stream.received();
        const auto request = startJob({{"method", "sync"}, {"status", "udic"}});
        const auto status = waitForStatus(stream, request, from);
        ASSERT_TRUE(status) << shown(stream);
        EXPECT_EQ(status->raw,
                  requestStatusMessage({{"id", std::to_string(request)}, {"status", "done"}}));
        EXPECT_TRUE(waitUntil(synced, 2s)) << frames();
        EXPECT_EQ(expectJson(get("/bral/channels/" + channel), "resolved")["mute"], packaged);
    }
}

// A project recalled through the generic interface replaces the devices too: the frames of the
// old devices give way to frames of the recalled ones, with their identifiers.
TEST_F(BralSystemEndToEnd, ARecallThroughTheGenericInterfaceRebuildsTheFrames) {
    const json listed = refresh();
    const json framesBefore = frames();
    const json channelsBefore = channels();
    const auto package = get("/api/v1/system");
    ASSERT_EQ(package.status, 200);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(post("/api/v1/system", package.body).status, 200);
        // Read raw: while the amplifiers are found again after the recall, a frame whose device
        // swaps its instance may answer an error for a moment.
        const auto listing = [this](const std::string& path) {
            const auto answer = get(path);
            return answer.status == 200 ? withoutReadings(json::parse(answer.body)) : json();
        };
        EXPECT_TRUE(waitUntil(
            [&] {
                return listing("/bral/frames") == framesBefore &&
                       listing("/bral/channels") == channelsBefore;
            },
            5s))
            << "frames " << get("/bral/frames").body;
        EXPECT_EQ(idsOf(listing("/bral/frames")), idsOf(listed));
    }
}

TEST_F(BralSystemEndToEnd, BrokenPackagesAnswer500WithTheirCause) {
    const json listed = refresh();
    const json framesBefore = frames();
    const json channelsBefore = channels();
    const std::string package = get("/bral/api/system").body;
    const std::string settings =
        R"(<Component name="BRAdaptationLayer"><Settings encoding="base64">)";
    struct Case {
        std::string what;
        std::string body;
        std::string text;
    };
    // Packages that cannot be read leave the running project as it is.
    const std::vector<Case> unreadable = {
        {"no header", R"(<?xml version="1.0" encoding="utf-8"?><Package/>)",
         "Recall system failed! No such node (Header)"},
        {"cut short", package.substr(0, package.size() / 2),
         "Project store/recall failed! Cause: Malformed payload Details: "},
    };
    for (const auto& c : unreadable) {
        const auto answer = post("/bral/api/system", c.body);
        EXPECT_EQ(answer.status, 500) << c.what;
        EXPECT_EQ(namesAfterCors(answer), kBralContentHeaders) << c.what;
        EXPECT_EQ(answer.header("Content-Type"), "text/plain charset=UTF-8") << c.what;
        // The parser's own message follows the cause.
        EXPECT_EQ(answer.body.substr(0, c.text.size()), c.text) << c.what;
        EXPECT_GE(answer.body.size(), c.text.size()) << c.what;
        EXPECT_EQ(frames(), framesBefore) << c.what;
    }
    // Packages that fail while they are recalled: the project manager refuses them before it
    // changes anything, and the frames come back as they were.
    const std::vector<Case> failing = {
        {"a header without description",
         R"(<?xml version="1.0" encoding="utf-8"?><Package><Header><Name>abc</Name></Header>)"
         R"(</Package>)",
         "Recall system failed! No such node (Description)"},
        {"settings that are no Base64", replaced(package, settings, settings + "!!!!"),
         "Project store/recall failed! Cause: Malformed payload Details: Base64 encode/decode "
         "failure"},
        {"a component without a loader",
         replaced(package, R"(<Component name="vosk">)", R"(<Component name="nosuch">)"),
         "Project store/recall failed! Cause: Component error Details: Unable to load component "
         "'nosuch'."},
    };
    for (const auto& c : failing) {
        expectText(post("/bral/api/system", c.body), 500, c.text, c.what);
        EXPECT_EQ(frames(), framesBefore) << c.what;
        EXPECT_EQ(channels(), channelsBefore) << c.what;
    }
    // A package that can be read brings the project back.
    expectRecalled(post("/bral/api/system", package), "recall");
    EXPECT_TRUE(becomes(framesBefore, channelsBefore)) << frames();
    EXPECT_EQ(idsOf(frames()), idsOf(listed));
}

TEST_F(BralSystemEndToEnd, ResetGoesBackToTheProjectAsFirstRecalled) {
    SseStream& stream = listen();
    const auto amplifiers = fleet();
    std::vector<std::string> fleetUuids;
    for (const auto& amplifier : amplifiers) fleetUuids.push_back(amplifier.uuid);
    std::sort(fleetUuids.begin(), fleetUuids.end());
    std::vector<std::string> firstIds;
    for (const std::string path : {"/bral/api/system", "/bral/api/system/anything"}) {
        SCOPED_TRACE(path);
        const json listed = refresh();
        // Identifiers are handed out from 1 again after a reset: the same amplifiers in the
        // same order get the same ones.
        if (firstIds.empty()) firstIds = idsOf(listed);
        EXPECT_EQ(idsOf(listed), firstIds);
        EXPECT_EQ(expectJson(get("/bral/api/all_frames_are_synced"), "synced"),
                  json({{"all_frames_are_synced", true}}));

        const auto from = stream.received();
        const auto reset = del(path);
        EXPECT_EQ(expectJson(reset, "reset"), json::object());
        EXPECT_EQ(reset.body, "{}");
        EXPECT_TRUE(stream.waitFor(dataIs("project_up_to_date"), 10s, from)) << shown(stream);
        EXPECT_EQ(expectJson(get("/bral/frames"), "frames"), json::array());
        EXPECT_EQ(expectJson(get("/bral/api/project_status"), "status"),
                  json({{"project_dirty", false}}));
        EXPECT_EQ(expectJson(get("/bral/api/all_frames_are_synced"), "synced"),
                  json({{"all_frames_are_synced", true}}));
        // The amplifiers are discovered again, not managed.
        EXPECT_TRUE(waitUntil([&] {
            auto found = deviceUuids();
            std::sort(found.begin(), found.end());
            return found == fleetUuids && getJson("/api/v1/system/devices").empty();
        }));
    }
}

}  // namespace
}  // namespace e2e
