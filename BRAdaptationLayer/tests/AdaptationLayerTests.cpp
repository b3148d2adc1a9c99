/*
 * Sends requests to the extension through handleGet, handlePut, handlePost and handleDelete and
 * checks the statuses, bodies and events that come back. A typical test starts a fleet of
 * simulated units, calls Refresh to turn the compatible ones into frames, and then builds its
 * paths from identifiers read out of the frame and channel lists. That order matters, because
 * Refresh is what adds frames for the units. The listener gathers event texts for the whole test,
 * so several tests clear it just before the step whose events they compare. The last tests store,
 * recall and reset the project and check what survives.
 */
#include <gtest/gtest.h>

#include <functional>

#include "AdaptationLayerSupport.hpp"
#include "Version.hpp"
#include "configuration/BremConfiguration.hpp"

namespace {

using namespace BRALTests;
using Common::ResultStatus;
using nlohmann::json;

// TEST_F takes the suite name from its fixture class, so this empty subclass gives the tests their
// own suite name while the helpers stay in the shared fixture.
class AdaptationLayer : public AdaptationLayerFixture {};

// Keeps the order of the list, so comparing two results checks order as well as content. It serves
// channel lists too. An entry without an "id", or with one that is not a string, throws and fails
// the test.
std::vector<std::string> frameIds(const json& frames) {
    std::vector<std::string> ids;
    for (const auto& frame : frames) ids.push_back(frame.at("id"));
    return ids;
}

// One unit reports other major versions than its neighbours. It must be counted as an error and
// left unmanaged, while the other two become frames.
TEST_F(AdaptationLayer, RefreshManagesCompatibleUnitsAndReportsTheCounts) {
    StartFleet({{"a", "TX 6:9S"}, {"b", "VRA 3H99"}, {"old", "TX 3:9S"}},
               json{{"old", {{"controller_major", 3}, {"dsp_major", 2}}}});
    // Read before Refresh, so the true expected further down can only come from adding the frames.
    EXPECT_EQ(GetJSON("/bral/api/project_status"), json({{"project_dirty", false}}));
    const auto report = Refresh();
    EXPECT_EQ(report["status"], "done");
    EXPECT_EQ(report["discovery_report"], json({{"added_frames", 2u}, {"error_frames", 1u}}));
    EXPECT_EQ(GetJSON("/bral/frames").size(), 2u);
    EXPECT_EQ(GetJSON("/bral/api/project_status"), json({{"project_dirty", true}}));
    const auto texts = listener->Texts();
    // Two frames were added but the change is announced once: the event marks the step from clean
    // to dirty, not each frame.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "project_dirty"), 1);
    // Nothing new: no change, the incompatible unit counts again.
    EXPECT_EQ(Refresh()["discovery_report"], json({{"added_frames", 0u}, {"error_frames", 1u}}));
    EXPECT_EQ(Devices().GetUnmanagedDeviceUUIDs(), std::vector{Common::deviceIdFromText("old")});
}

// The user interface picks the network on which the extension looks for amplifiers: "offline"
// takes every unit away, the loopback network brings them back.
TEST_F(AdaptationLayer, DiscoverySettingsChooseTheNetworkOnWhichAmplifiersAreFound) {
    StartFleet({{"a", "TX 6:9S"}, {"b", "VRA 3H99"}});
    Refresh();
    ASSERT_TRUE(AllOnline());
    // Fetches the frames anew on each call, which the polling below relies on to see a status
    // change.
    const auto statuses = [&] {
        std::vector<std::string> found;
        for (const auto& frame : GetJSON("/bral/frames"))
            found.push_back(frame["mon_network_status"]);
        return found;
    };
    auto form = GetJSON("/bral/api/vosk_discovery_settings");
    EXPECT_EQ(form["id"], 1);
    EXPECT_EQ(form["selected_ip"], "127.0.0.1");
    ASSERT_TRUE(form["networks"].is_object());
    // The networks form an object keyed by address, so the selected address has to be one of its
    // keys.
    EXPECT_TRUE(form["networks"].contains("127.0.0.1")) << form;

    // A successful post answers an empty object and not the new settings, so the tests read the
    // form again to see the effect.
    const auto post = [&](const json& body) {
        const auto result = bral->handlePost("/bral/api/vosk_discovery_settings", body.dump());
        EXPECT_EQ(result.status, Common::ResultStatus::Ok) << result.body;
        EXPECT_EQ(result.body, "{}");
    };
    post({{"id", 1}, {"selected_ip", "offline"}, {"networks", form["networks"]}});
    // Units drop out some time after the post has returned, hence the polling. An empty list would
    // pass none_of as well, but AllOnline has already been asserted.
    EXPECT_TRUE(waitFor([&] {
        const auto now = statuses();
        return std::none_of(now.begin(), now.end(), [](const auto& s) { return s == "online"; });
    }));
    form = GetJSON("/bral/api/vosk_discovery_settings");
    EXPECT_EQ(form["selected_ip"], "offline");
    EXPECT_EQ(form["networks"]["offline"], "offline");

    // Without a choice nothing changes.
    post({{"id", 1}, {"networks", json::object()}});
    // An array has no members to read a choice from, yet it is answered with Ok and leaves
    // "offline" selected.
    post(json::array());
    EXPECT_EQ(GetJSON("/bral/api/vosk_discovery_settings")["selected_ip"], "offline");

    // The selected address is enough on its own. Neither the id nor the list of networks has to be
    // sent back.
    post({{"selected_ip", "127.0.0.1"}});
    EXPECT_EQ(GetJSON("/bral/api/vosk_discovery_settings")["selected_ip"], "127.0.0.1");
    EXPECT_TRUE(AllOnline()) << GetJSON("/bral/frames");
    EXPECT_EQ(GetJSON("/bral/api/all_frames_are_synced"), json({{"all_frames_are_synced", true}}));
}

// Jobs that reach an existing target must each report "done", in the order they were sent. The
// four that name an unknown frame, channel or method must leave no trace in that sequence.
TEST_F(AdaptationLayer, FrameRequestsReportTheirStatus) {
    StartFleet({{"amp", "VRA 7H99"}});
    Refresh();
    const auto frame = GetJSON("/bral/frames").at(0);
    // Identifiers are strings in the JSON answers but numbers in job bodies, so they are converted
    // here and turned back into text for the paths.
    const auto frameId = std::stoll(frame["id"].get<std::string>());
    const auto channelId =
        std::stoll(GetJSON("/bral/frames/" + std::to_string(frameId) + "/channels")
                       .at(2)["id"]
                       .get<std::string>());
    // Drops the events of the refresh, so that the statuses compared below come from the jobs of
    // this test.
    listener->Clear();
    const auto power =
        Job({{"frame_id", frameId}, {"method", "set_power_status"}, {"power_status", 0}});
    const auto mute = Job(
        {{"frame_id", frameId}, {"method", "set_mute"}, {"channel_id", channelId}, {"mute", 1}});
    const auto reset = Job({{"frame_id", frameId}, {"method", "factory_reset"}});
    // Requests for what does not exist end silently.
    Job({{"frame_id", 999}, {"method", "set_power_status"}, {"power_status", 1}});
    Job({{"frame_id", frameId}, {"method", "set_mute"}, {"channel_id", 999}, {"mute", true}});
    Job({{"frame_id", frameId}, {"method", "no such method"}});
    Job({{"method", "whatever"}});
    // Sync needs no frame_id, and a cancel with no sync started beforehand in this test still ends
    // as done.
    const auto cancel = Job({{"method", "sync"}, {"status", "cancel"}});
    const auto start = Job({{"method", "sync"}, {"status", "start"}});
    // Nine jobs were sent and five entries are expected. The comparison covers the whole vector,
    // so a status for one of the silent jobs, or a changed order, fails here.
    EXPECT_EQ(RequestStatuses(), (std::vector<json>{{{"id", power}, {"status", "done"}},
                                                    {{"id", mute}, {"status", "done"}},
                                                    {{"id", reset}, {"status", "done"}},
                                                    {{"id", cancel}, {"status", "done"}},
                                                    {{"id", start}, {"status", "done"}}}));
    // Read after the factory reset, so power and mute are also shown to keep the values written
    // before it. The mute was sent as the number 1 and reads back as the boolean true.
    const auto after = GetJSON("/bral/frames/" + std::to_string(frameId));
    EXPECT_EQ(after["power_status"], 0);
    EXPECT_EQ(GetJSON("/bral/channels/" + std::to_string(channelId))["mute"], true);
}

// A job that fails while it runs is answered directly in the response to the post, with the text
// of the failure as the body.
TEST_F(AdaptationLayer, RequestFailuresAnswerWithTheirText) {
    StartFleet({{"amp", "TX 6:9S"}});
    Refresh();
    const auto frameId = std::stoll(GetJSON("/bral/frames").at(0)["id"].get<std::string>());
    const auto channelId = std::stoll(GetJSON("/bral/channels").at(0)["id"].get<std::string>());
    // Sent through handlePost and not through Job, because the answer itself is under test. The id
    // is therefore written by hand.
    const json calibrate = {{"id", 5},
                            {"frame_id", frameId},
                            {"method", "calibrate"},
                            {"channel_id", channelId},
                            {"calibration_type", "ptg2"}};
    const auto result = bral->handlePost("/bral/api/job/start", calibrate.dump());
    EXPECT_EQ(result.status, ResultStatus::InternalError);
    // The path follows the failure text in quotes with no space between them. Clients see exactly
    // this text, so the comparison is literal.
    EXPECT_EQ(result.body, "ToneGuardStatus OCA object does not exist'/bral/api/job/start'");
    // A request without an id is the client's error, reported the same way.
    const auto noId = bral->handlePost("/bral/api/job/start", json{{"method", "refresh"}}.dump());
    EXPECT_EQ(noId.status, ResultStatus::InternalError);
}

// One row of the route table: the request to send and the status it must get. The body is passed
// on for PUT and POST and ignored for GET and DELETE.
struct RouteCase {
    std::string method;
    std::string path;
    std::string body;
    ResultStatus status;
};

// Separates a path that is unknown from one that is known but refuses the request. For example,
// GET on the system route gives MethodNotAllowed with format=legacy, but NotFound with format=xml.
TEST_F(AdaptationLayer, RoutesThatDoNotExistOrDoNotAllowTheMethod) {
    StartFleet({{"amp", "TX 6:9S"}});
    Refresh();
    // The identifier of a real frame, so that in the rows using it the fault lies in the segment
    // behind it and not in the frame.
    const auto id = GetJSON("/bral/frames").at(0)["id"].get<std::string>();
    // The rows share one running extension and are sent in this order, so a row that succeeded
    // could change what later rows find. The body for /bral/channels is a JSON string that itself
    // holds JSON, the form this route reads.
    const std::vector<RouteCase> cases{
        {"GET", "/bral", "", ResultStatus::NotFound},
        {"GET", "/other/api/version", "", ResultStatus::NotFound},
        {"GET", "/bral/api", "", ResultStatus::NotFound},
        {"GET", "/bral/api/version/x", "", ResultStatus::NotFound},
        {"GET", "/bral/api/nothing", "", ResultStatus::NotFound},
        {"GET", "/bral/api/system?format=legacy", "", ResultStatus::MethodNotAllowed},
        {"GET", "/bral/api/system?format=xml", "", ResultStatus::NotFound},
        {"GET", "/bral/api/vosk_discovery_settings/1", "", ResultStatus::NotFound},
        {"GET", "/bral/settings/2", "", ResultStatus::NotFound},
        {"GET", "/bral/frames/999", "", ResultStatus::NotFound},
        {"GET", "/bral/frames/" + id + "/x", "", ResultStatus::NotFound},
        {"GET", "/bral/frames/" + id + "/channels/999", "", ResultStatus::NotFound},
        {"GET", "/bral/channels/999", "", ResultStatus::NotFound},
        {"GET", "/bral/impedances", "", ResultStatus::NotFound},
        {"GET", "/bral/impedances/999", "", ResultStatus::NotFound},
        {"GET", "/bral/no_such_section", "", ResultStatus::NotFound},
        {"PUT", "/bral", "{}", ResultStatus::NotFound},
        {"PUT", "/bral/frames", "{}", ResultStatus::NotFound},
        {"PUT", "/bral/frames/" + id + "/x", "{}", ResultStatus::NotFound},
        {"PUT", "/bral/frames/999", "{}", ResultStatus::NotFound},
        {"PUT", "/bral/channels/999", "{}", ResultStatus::NotFound},
        {"PUT", "/bral/no_such_section", "{}", ResultStatus::NotFound},
        {"POST", "/bral/api", "{}", ResultStatus::NotFound},
        {"POST", "/bral/api/job", "{}", ResultStatus::NotFound},
        {"POST", "/bral/api/job/other", "{}", ResultStatus::NotFound},
        {"POST", "/bral/api/subscribe/x", "{}", ResultStatus::NotFound},
        {"POST", "/bral/api/system/x?format=legacy", "<a/>", ResultStatus::NotFound},
        {"POST", "/bral/api/system?format=zip", "<a/>", ResultStatus::NotFound},
        {"POST", "/bral/frames", R"({"name":"no model"})", ResultStatus::MethodNotAllowed},
        {"POST", "/bral/frames", R"({"model":12})", ResultStatus::MethodNotAllowed},
        {"POST", "/bral/channels", R"("{\"device_id\":\"999\"}")", ResultStatus::NotFound},
        {"DELETE", "/bral/frames/999", "", ResultStatus::NotFound},
        {"DELETE", "/bral/api/other", "", ResultStatus::NotFound},
    };
    for (const auto& c : cases) {
        // Names the request in a failure message, since the rows share the same expectations.
        SCOPED_TRACE(c.method + " " + c.path);
        Common::RequestResult result;
        // The method must be one of these four texts. With any other, no request is sent and the
        // default result is compared.
        if (c.method == "GET") result = bral->handleGet(c.path);
        if (c.method == "PUT") result = bral->handlePut(c.path, c.body);
        if (c.method == "POST") result = bral->handlePost(c.path, c.body);
        if (c.method == "DELETE") result = bral->handleDelete(c.path);
        EXPECT_EQ(result.status, c.status) << result.body;
        // These refusals carry no text, unlike the frame limit and the failing writes in other
        // tests, whose bodies explain the refusal.
        EXPECT_TRUE(result.body.empty()) << result.body;
    }
}

// Covers routes that answer without any amplifier, so the test starts no fleet and does not
// refresh.
TEST_F(AdaptationLayer, SmallRoutesAnswerWhatTheyKnow) {
    EXPECT_EQ(GetJSON("/bral/api/version"), json({{"build_version", Common::kVersionText}}));
    const auto session = GetJSON("/bral/api/session_info");
    ASSERT_TRUE(session.contains("user_id"));
    // With no frame to wait for, the answer is true.
    EXPECT_EQ(GetJSON("/bral/api/all_frames_are_synced"), json({{"all_frames_are_synced", true}}));
    EXPECT_EQ(GetJSON("/bral/settings/1"), json({{"filename", ""}, {"project", ""}}));
    // The answer is compared as text, which also fixes the member order: filename comes first
    // although project was sent first.
    EXPECT_EQ(
        bral->handlePut("/bral/settings/1", R"({"project":"Show","filename":"show.xml"})").body,
        R"({"filename":"show.xml","project":"Show"})");
    // A further segment behind settings/1 is ignored, whereas settings/2 is not found in the route
    // table.
    EXPECT_EQ(GetJSON("/bral/settings/1/anything"),
              json({{"filename", "show.xml"}, {"project", "Show"}}));
    // Registering hands out the job identifiers. Two calls in a row must give neighbouring
    // numbers, and the second shows that a body without a method gets one too.
    const auto a = bral->handlePost("/bral/api/job/register", R"({"method":"refresh"})");
    const auto b = bral->handlePost("/bral/api/job/register", "{}");
    EXPECT_EQ(json::parse(b.body)["id"].get<long long>(),
              json::parse(a.body)["id"].get<long long>() + 1);
    EXPECT_EQ(json::parse(a.body)["method"], "refresh");
    const auto csv = bral->handleGet("/bral/api/export_impedance_sweeps");
    EXPECT_EQ(csv.status, ResultStatus::Ok);
    EXPECT_EQ(csv.headers, (Common::HttpHeaders{{"Content-Type", "text/csv;charset=utf-8"}}));
    // With no sweeps taken the export still holds two line ends, so it is not an empty file.
    EXPECT_EQ(std::count(csv.body.begin(), csv.body.end(), '\n'), 2);
}

// The limit is lowered to 2 so that the third creation reaches it. The refused request must leave
// neither a frame nor a managed device behind.
TEST_F(AdaptationLayer, FramesOnRequestStopAtTheFrameLimit) {
    StartFleet({});
    bral->modelAdapter()->setFrameLimit(2);
    // The same body is sent three times: equal requests make separate frames, so it is the limit
    // and not the repetition that refuses the third.
    const std::string body = R"({"model":1,"model_name":"9999 CW"})";
    ASSERT_EQ(bral->handlePost("/bral/frames", body).status, ResultStatus::Ok);
    ASSERT_EQ(bral->handlePost("/bral/frames", body).status, ResultStatus::Ok);
    const auto refused = bral->handlePost("/bral/frames", body);
    EXPECT_EQ(refused.status, ResultStatus::BadRequest);
    EXPECT_EQ(refused.body, "Too many frames (at most 2).");
    // Nothing was made for the refused frame.
    EXPECT_EQ(GetJSON("/bral/frames").size(), 2u);
    // Counted apart from the frames, because a device created before the limit was checked would
    // not show in the frame list.
    EXPECT_EQ(Devices().GetManagedDeviceUUIDs().size(), 2u);
}

// Follows a frame that has no amplifier behind it from its creation to its removal.
TEST_F(AdaptationLayer, FramesCreatedAndDeletedOnRequest) {
    // The extension registers its device types when it starts.
    StartFleet({});
    const auto created =
        bral->handlePost("/bral/frames", R"({"model":1,"model_name":"9999 CW","tags":["new"]})");
    ASSERT_EQ(created.status, ResultStatus::Ok) << created.body;
    const auto frame = json::parse(created.body);
    EXPECT_EQ(frame["model_name"], "9999 CW");
    EXPECT_EQ(frame["tags"], json({"new"}));
    // The fleet is empty, so no unit can answer for the new frame and it has to start as offline.
    EXPECT_EQ(frame["mon_network_status"], "offline");
    EXPECT_EQ(GetJSON("/bral/api/project_status"), json({{"project_dirty", true}}));
    // The identifier in the answer must be the one the list uses, since the paths below are built
    // from it.
    EXPECT_EQ(frameIds(GetJSON("/bral/frames")), std::vector<std::string>{frame["id"]});
    EXPECT_EQ(GetJSON("/bral/frames/" + frame["id"].get<std::string>() + "/channels").size(), 8u);

    EXPECT_EQ(bral->handleDelete("/bral/frames/" + frame["id"].get<std::string>()).body, "{}");
    EXPECT_TRUE(GetJSON("/bral/frames").empty());
    EXPECT_EQ(bral->handleGet("/bral/frames/" + frame["id"].get<std::string>()).status,
              ResultStatus::NotFound);
}

// A write is answered with the full description after the change, so the checks read the answer
// itself and do not fetch the object again.
TEST_F(AdaptationLayer, UpdatesOfFramesAndChannelsAnswerTheirNewDescription) {
    StartFleet({{"amp", "VRA 7H99"}});
    Refresh();
    const auto id = GetJSON("/bral/frames").at(0)["id"].get<std::string>();
    const auto channel = GetJSON("/bral/frames/" + id + "/channels").at(1)["id"].get<std::string>();
    auto result = bral->handlePut("/bral/frames/" + id, R"({"name":"Left","room":"Hall"})");
    ASSERT_EQ(result.status, ResultStatus::Ok) << result.body;
    EXPECT_EQ(json::parse(result.body)["name"], "Left");
    result =
        bral->handlePut("/bral/frames/" + id + "/channels/" + channel, R"({"attenuation":-3.5})");
    ASSERT_EQ(result.status, ResultStatus::Ok) << result.body;
    EXPECT_EQ(json::parse(result.body)["attenuation"], -3.5);
    // The inner dump makes the object a text and the outer one quotes that text as a JSON string.
    // Despite its name, device_id takes the channel's identifier here.
    result = bral->handlePost("/bral/channels",
                              json(json{{"device_id", channel}, {"mute", true}}.dump()).dump());
    ASSERT_EQ(result.status, ResultStatus::Ok) << result.body;
    EXPECT_EQ(json::parse(result.body)["mute"], true);
    // A failing write reaches the client with the collected text.
    result = bral->handlePut("/bral/channels/" + channel, R"({"attenuation":10})");
    EXPECT_EQ(result.status, ResultStatus::InternalError);
    EXPECT_EQ(result.body,
              "PUT '/bral/channels/" + channel + "': Gain value can not be set(attenuation). ");
    // Bodies nested too deeply are refused before anything reads them.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    EXPECT_EQ(bral->handlePut("/bral/frames/" + id, deep).status, ResultStatus::BadRequest);
    EXPECT_EQ(bral->handlePost("/bral/notes", deep).status, ResultStatus::BadRequest);
    // JSON errors of bodies are left to the HTTP side.
    EXPECT_THROW(bral->handlePut("/bral/frames/" + id, "{"), json::parse_error);
    // An empty object parses, but this route expects a string holding JSON, so the type is what
    // raises the error.
    EXPECT_THROW(bral->handlePost("/bral/channels", "{}"), json::type_error);
}

// Frames are created in UUID order of their devices; these identifiers give devices whose UUIDs
// sort the other way round than their discovery order.
std::pair<std::string, std::string> outOfOrderPair() {
    // Tries n = 0, 1, 2 and so on until the UUID of unit-(n+1000) sorts before that of unit-n. The
    // loop has no other end, and it relies on UUIDs being spread without regard to the number in
    // the text.
    for (int n = 0;; ++n) {
        const auto first = "unit-" + std::to_string(n);
        const auto second = "unit-" + std::to_string(n + 1000);
        if (Common::deviceIdFromText(second) < Common::deviceIdFromText(first))
            return {first, second};
    }
}

// The early unit gets its frame first although its UUID sorts last. Numbering the frames anew in
// UUID order on recall would give the first number to the late unit, which this test would notice.
TEST_F(AdaptationLayer, AStoredAndRecalledProjectKeepsFrameAndChannelIdentifiers) {
    const auto [early, late] = outOfOrderPair();
    StartFleet({{early, "TX 6:9S"}});
    Refresh();
    // Starts again with both units, so that the late one is added to a project in which the early
    // one already has its number.
    StartFleet({{early, "TX 6:9S"}, {late, "TX 36:9S"}}, json::object(), 1);
    Refresh();
    bral->handlePut("/bral/frames/1", R"({"rack":"R7"})");
    ASSERT_TRUE(AllOnline());
    const auto before = GetJSON("/bral/frames");
    const auto channelsBefore = GetJSON("/bral/channels");
    // The second frame is 6 and not 2, so identifiers are no plain count of frames. A change in
    // how many numbers a frame uses up shows here first.
    ASSERT_EQ(frameIds(before), (std::vector<std::string>{"1", "6"}));

    // Fetching the package counts as saving: the project is clean afterwards. It is the same
    // package that is posted back below.
    const auto package = bral->handleGet("/bral/api/system");
    ASSERT_EQ(package.status, ResultStatus::Ok) << package.body;
    EXPECT_EQ(GetJSON("/bral/api/project_status"), json({{"project_dirty", false}}));
    listener->Clear();
    const auto recalled = bral->handlePost("/bral/api/system", package.body);
    ASSERT_EQ(recalled.status, ResultStatus::Ok) << recalled.body;
    // The last event must say that the project is up to date. A dirty event sent after it would
    // leave clients showing unsaved changes.
    EXPECT_EQ(listener->Texts().back(), "project_up_to_date");

    // The recalled devices find their units again.
    EXPECT_TRUE(AllOnline());
    const auto after = GetJSON("/bral/frames");
    EXPECT_EQ(frameIds(after), frameIds(before));
    // Equal identifier lists alone would not reveal two frames that had swapped devices, so each
    // position is compared by device as well.
    for (std::size_t k = 0; k < after.size(); ++k)
        EXPECT_EQ(after[k]["device_id"], before[k]["device_id"]);
    EXPECT_EQ(after[0]["rack"], "R7");
    EXPECT_EQ(frameIds(GetJSON("/bral/channels")), frameIds(channelsBefore));

    // A device new to the project is numbered above the recalled ones.
    StartFleet({{early, "TX 6:9S"}, {late, "TX 36:9S"}, {"third", "TX 9:9S"}}, json::object(), 1);
    Refresh();
    // Compared by position in the list: the newcomer gets 9, above both 1 and 6, and the recalled
    // frames keep their numbers.
    EXPECT_EQ(frameIds(GetJSON("/bral/frames")), (std::vector<std::string>{"1", "6", "9"}));
}

// Measurements belong to the project they were taken in: neither a reset nor the recall of a
// project without this layer's data keeps the sweeps of the running project, also when the
// project a reset goes back to holds some of its own.
TEST_F(AdaptationLayer, ResetAndRecallLeaveNoSweepsOfTheRunningProject) {
    const json history = json::array(
        {{{"channel_id", "1"}, {"phases", "1.0"}, {"resistances", "8.0"}, {"timestamp", "5"}}});
    // The history written through the configuration's own routes, in place of what is there.
    const auto addSweeps = [&] {
        // The result of the delete is not checked, because on the first call there may be nothing
        // to remove.
        bral->handleDelete("/bral/impedance_sweeps");
        const auto posted = bral->handlePost("/bral/impedance_sweeps", history.dump());
        // A failed ASSERT inside a lambda leaves just the lambda, so the test would go on after
        // it.
        ASSERT_EQ(posted.status, ResultStatus::Ok) << posted.body;
    };
    addSweeps();
    const auto package = bral->handleGet("/bral/api/system");
    ASSERT_EQ(package.status, ResultStatus::Ok) << package.body;
    // The first recall makes the package the project a reset goes back to.
    const auto recalled = bral->handlePost("/bral/api/system", package.body);
    ASSERT_EQ(recalled.status, ResultStatus::Ok) << recalled.body;
    // Shows that the package really carries the sweeps. Without this, the check after the reset
    // would prove nothing about the project it goes back to.
    EXPECT_EQ(GetJSON("/bral/impedance_sweeps"), history);

    std::string withoutLayer = package.body;
    // If this element were missing, the erase below would start from npos, hence the assertion
    // first.
    const auto begin = withoutLayer.find("<Component name=\"BRAdaptationLayer\">");
    ASSERT_NE(begin, std::string::npos) << withoutLayer;
    const std::string end = "</Component>";
    // Removes the element including its closing tag of 12 characters. With begin at 100 and the
    // closing tag at 400, the length is 400 + 12 - 100 = 312. The first closing tag after begin is
    // taken, so the element must not contain another Component.
    withoutLayer.erase(begin, withoutLayer.find(end, begin) + end.size() - begin);

    // Pairs a label for the trace with the request, so both ways of leaving the project run
    // through the same checks.
    struct Step {
        std::string what;
        std::function<Common::RequestResult()> run;
    };
    const std::vector<Step> steps{
        {"reset", [&] { return bral->handleDelete("/bral/api/system"); }},
        {"recall without the layer's data",
         [&] { return bral->handlePost("/bral/api/system", withoutLayer); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Filled again for each step, since the step before it has removed the sweeps.
        addSweeps();
        const auto result = step.run();
        ASSERT_EQ(result.status, ResultStatus::Ok) << result.body;
        // NotFound means the section no longer exists. A section that merely lost its last entry
        // answers with an empty list, as the notes do in the next test.
        EXPECT_EQ(bral->handleGet("/bral/impedance_sweeps").status, ResultStatus::NotFound);
    }
}

// Sections without a route of their own are created by the first post to them and take part in
// store and recall.
TEST_F(AdaptationLayer, TheConfigurationStoreTakesEveryOtherPath) {
    listener->Clear();
    auto posted = bral->handlePost("/bral/notes", R"({"text":"check rigging"})");
    ASSERT_EQ(posted.status, ResultStatus::Ok) << posted.body;
    // The store adds the id to the posted object, counting from 1 within a new section.
    EXPECT_EQ(json::parse(posted.body), json({{"text", "check rigging"}, {"id", 1}}));
    EXPECT_EQ(listener->Texts(), std::vector<std::string>{"project_dirty"});
    EXPECT_EQ(GetJSON("/bral/notes"), json::parse(R"([{"id":1,"text":"check rigging"}])"));
    // The percent-encoded filter is expected to match nothing, although entry 1 holds the same
    // words with a space.
    EXPECT_EQ(GetJSON("/bral/notes?text=check%20rigging").size(), 0u);
    // A path down to a single member answers with the bare text and no JSON quotes, so GetJSON
    // could not parse it.
    EXPECT_EQ(bral->handleGet("/bral/notes/1/text").body, "check rigging");

    // UI states are no project change but go out on the stream.
    listener->Clear();
    EXPECT_EQ(bral->handlePost("/bral/ui_states", R"({"panel":"left"})").status, ResultStatus::Ok);
    EXPECT_EQ(bral->handlePut("/bral/ui_states/1", R"({"id":1,"panel":"right"})").status,
              ResultStatus::Ok);
    // One change for two requests: the post that creates the state is silent and the put is
    // announced. The event being first in the list also shows that nothing was sent before it.
    ASSERT_EQ(listener->Changes().size(), 1u);
    EXPECT_EQ(
        listener->Texts().front(),
        R"(application/json{"events":[{"obj":{"id":1,"panel":"right"},"path":{"id":"1","type":"ui_states"}}],"id":"1","type":"ui_states"})");

    // Data of the versioned format goes to both; anything else is the configuration's own.
    const auto stored = bral->store();
    const auto text = Common::textFromBytes(stored);
    // rfind with position 0 tests for a prefix. The stored data is one JSON object in which the
    // configuration is embedded as XML text.
    EXPECT_EQ(text.rfind(R"({"bral":"{}","configuration":"<?xml)", 0), 0u) << text;
    // The expected ending is 13 characters long, which is where the 13 comes from. Both numbers
    // have to change together.
    EXPECT_EQ(text.substr(text.size() - 13), R"(,"version":1})");
    bral->handleDelete("/bral/notes/1");
    EXPECT_TRUE(GetJSON("/bral/notes").empty());
    bral->recall(stored);
    EXPECT_EQ(GetJSON("/bral/notes").at(0)["text"], "check rigging");
    bral->recall(Common::bytesFromText(
        R"(<?xml version="1.0" encoding="utf-8"?>)"
        "\n"
        R"(<configuration><notes><entry><text>legacy</text></entry></notes></configuration>)"));
    // Recall replaces the notes and does not add to them, and an entry stored without an id is not
    // given one.
    EXPECT_EQ(GetJSON("/bral/notes"), json::parse(R"([{"text":"legacy"}])"));
}

}  // namespace
