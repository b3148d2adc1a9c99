// The configuration store of the application interface over HTTP against the service started
// from the default project: free sections that every other path reaches, the user interface's
// states and their event, the project's name and file name, the impedance sweep export, and the
// sweep history as part of its project.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "BralEndToEnd.hpp"

using nlohmann::json;

namespace e2e {
namespace {

class BralConfigurationEndToEnd : public BralServiceFixture {
  protected:
    bool projectDirty() {
        return expectJson(get("/bral/api/project_status"), "project status")
            .value("project_dirty", false);
    }
};

TEST_F(BralConfigurationEndToEnd, SectionsArePostedReadQueriedReplacedAndDeleted) {
    const json first = {{"text", "check rigging"}, {"prio", 1}};
    const json second = {{"text", "tune"}, {"prio", 2}};
    auto expectedFirst = first;
    expectedFirst["id"] = 1;
    auto expectedSecond = second;
    expectedSecond["id"] = 2;
    // A section is created by its first element; elements are numbered.
    EXPECT_EQ(expectJson(post("/bral/notes", first.dump()), "first"), expectedFirst);
    EXPECT_EQ(expectJson(post("/bral/notes", second.dump()), "second"), expectedSecond);
    EXPECT_EQ(expectJson(get("/bral/notes"), "section"), json({expectedFirst, expectedSecond}));
    EXPECT_EQ(expectJson(get("/bral/notes/2"), "element"), expectedSecond);

    struct Query {
        std::string query;
        json found;
    };
    const std::vector<Query> queries = {
        {"prio=2", json({expectedSecond})},
        {"text=tune", json({expectedSecond})},
        {"prio=1&text=tune", json::array()},
        {"prio=1&text=check", json::array()},
        // A repeated key: the last value counts.
        {"prio=2&prio=1", json({expectedFirst})},
        {"other=1", json::array()},
    };
    for (const auto& q : queries) {
        EXPECT_EQ(expectJson(get("/bral/notes?" + q.query), q.query), q.found) << q.query;
    }

    // A text is answered as it is, without JSON quotes.
    const auto text = get("/bral/notes/2/text");
    EXPECT_EQ(text.status, 200);
    EXPECT_EQ(namesAfterCors(text), kBralContentHeaders);
    EXPECT_EQ(text.body, "tune");

    const json replacement = {{"id", 2}, {"text", "tuned"}, {"done", true}};
    EXPECT_EQ(expectJson(put("/bral/notes/2", replacement.dump()), "replace"), replacement);
    EXPECT_EQ(expectJson(put("/bral/notes/1/prio", "5"), "replace a member"), 5);
    expectedFirst["prio"] = 5;
    EXPECT_EQ(expectJson(get("/bral/notes"), "replaced"), json({expectedFirst, replacement}));

    const auto removed = del("/bral/notes/1");
    EXPECT_EQ(expectJson(removed, "delete"), json::object());
    EXPECT_EQ(removed.body, "{}");
    EXPECT_EQ(expectJson(get("/bral/notes"), "after the delete"), json({replacement}));
    // The next element is numbered after the highest number left.
    EXPECT_EQ(expectJson(post("/bral/notes", R"({"text":"again"})"), "third")["id"], 3);

    // What is not there: 404 without a body, and nothing changes.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/bral/notes/1"},
             {"GET", "/bral/notes/2/missing"},
             {"GET", "/bral/elsewhere"},
             {"PUT", "/bral/notes/1"},
             {"PUT", "/bral/elsewhere"},
             {"DELETE", "/bral/notes/1"},
             {"DELETE", "/bral/elsewhere/1"},
         }) {
        expectText(httpRequest(port(), method, path, method == "PUT" ? "{}" : ""), 404, "",
                   method + " " + path);
    }
    EXPECT_EQ(expectJson(get("/bral/notes"), "at the end").size(), 2U);

    // A whole section goes with its name.
    EXPECT_EQ(del("/bral/notes").body, "{}");
    expectText(get("/bral/notes"), 404, "", "deleted section");
}

// What a client wrote comes back after the project is saved and opened again, with scalars as
// texts and sections as arrays, also values that plain XML elements cannot hold.
TEST_F(BralConfigurationEndToEnd, WrittenValuesSurviveASaveAndReopen) {
    struct Case {
        std::string path;
        std::string body;
        json reopened;
    };
    const std::vector<Case> cases = {
        {"/bral/objsec", R"({"k":"v","list":[1,2,{"z":1}],"o":{"p":[3]}})",
         json::parse(R"([{"id":"1","k":"v","list":["1","2",{"z":"1"}],"o":{"p":["3"]}}])")},
        {"/bral/names", R"({"a b":" padded ","1st":"line\nend","e":{}})",
         json::parse(R"([{"1st":"line\nend","a b":" padded ","e":{},"id":"1"}])")},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(post(c.path, c.body).status, 200) << c.path;
    }
    const auto package = get("/bral/api/system");
    ASSERT_EQ(package.status, 200);
    // Another project in between, so that the values can only come from the package.
    ASSERT_EQ(del("/bral/api/system").status, 200);
    ASSERT_EQ(post("/bral/api/system", package.body).status, 200);
    for (const auto& c : cases) {
        EXPECT_EQ(expectJson(get(c.path), c.path), c.reopened) << c.path;
    }
}

TEST_F(BralConfigurationEndToEnd, AQueryValueThatIsNoNumberForANumberIsABadRequest) {
    expectJson(post("/bral/notes", R"({"prio":1})"), "note");
    const auto answer = get("/bral/notes?prio=high");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.header("Content-Type"), "text/plain charset=UTF-8");
    EXPECT_EQ(expectJson(get("/bral/notes"), "notes"), json::parse(R"([{"id":1,"prio":1}])"));
}

TEST_F(BralConfigurationEndToEnd, ChangesOfSectionsAreProjectChangesAndUiStatesAreNot) {
    struct Case {
        std::string method;
        std::string path;
        std::string body;
        bool dirty;
    };
    // Each case starts from a downloaded, so clean, project.
    const std::vector<Case> cases = {
        {"POST", "/bral/ui_states", R"({"panel":"left"})", false},
        {"PUT", "/bral/ui_states/1", R"({"id":1,"panel":"right"})", false},
        {"POST", "/bral/notes", R"({"text":"a"})", true},
        {"PUT", "/bral/notes/1/text", R"("b")", true},
        {"DELETE", "/bral/notes/1", "", true},
    };
    for (const auto& c : cases) {
        const std::string what = c.method + " " + c.path;
        ASSERT_EQ(get("/bral/api/system").status, 200);
        ASSERT_FALSE(projectDirty()) << what;
        EXPECT_EQ(httpRequest(port(), c.method, c.path, c.body).status, 200) << what;
        EXPECT_EQ(projectDirty(), c.dirty) << what;
    }
}

TEST_F(BralConfigurationEndToEnd, UiStatesGoOutOnTheStreamAsTheyAreStored) {
    EXPECT_EQ(expectJson(post("/bral/ui_states", R"({"panel":"left"})"), "ui states"),
              json({{"id", 1}, {"panel", "left"}}));
    SseStream& stream = listen();

    const json states = {{"id", 1}, {"panel", "right"}, {"zoom", 1.5}};
    const auto from = stream.received();
    EXPECT_EQ(expectJson(put("/bral/ui_states/1", states.dump()), "PUT ui states"), states);
    const auto event = stream.waitFor(
        [](const SseMessage& m) {
            return m.data.find(R"("type":"ui_states")") != std::string::npos;
        },
        10s, from);
    ASSERT_TRUE(event) << shown(stream);
    EXPECT_EQ(
        event->raw,
        "event:\ndata:"
        R"(application/json{"events":[{"obj":{"id":1,"panel":"right","zoom":1.5},"path":{"id":"1","type":"ui_states"}}],"id":"1","type":"ui_states"})");
    EXPECT_EQ(expectJson(get("/bral/ui_states/1"), "read back"), states);

    // A state that reads back as no JSON is stored, but cannot be announced.
    const std::string path = "/bral/ui_states/1/panel";
    expectText(put(path, R"("right side")"), 500, "PUT '" + path + "': Unable to parse ui_states",
               "plain text state");
    const auto text = get(path);
    EXPECT_EQ(text.status, 200);
    EXPECT_EQ(text.body, "right side");
}

TEST_F(BralConfigurationEndToEnd, SettingsNameTheProjectAndItsFile) {
    struct Step {
        std::string method;
        json body;
        json settings;  // what GET answers afterwards
    };
    const std::vector<Step> steps = {
        {"PUT",
         {{"project", "Show"}, {"filename", "show.xml"}},
         {{"project", "Show"}, {"filename", "show.xml"}}},
        {"POST", {{"filename", "other.xml"}}, {{"project", "Show"}, {"filename", "other.xml"}}},
        {"POST",
         {{"project", "Tour"}, {"unrelated", 1}},
         {{"project", "Tour"}, {"filename", "other.xml"}}},
        // A project named "Untitled" has neither name nor file name.
        {"PUT", {{"project", "Untitled"}}, {{"project", ""}, {"filename", ""}}},
    };
    EXPECT_EQ(expectJson(get("/bral/settings/1"), "initial"),
              json({{"filename", ""}, {"project", ""}}));
    for (const auto& step : steps) {
        const std::string what = step.method + " " + step.body.dump();
        EXPECT_EQ(expectJson(httpRequest(port(), step.method, "/bral/settings/1", step.body.dump()),
                             what),
                  step.body);
        EXPECT_EQ(expectJson(get("/bral/settings/1"), what), step.settings);
        EXPECT_EQ(expectJson(get("/bral/settings/1/any/thing"), what), step.settings);
    }
}

TEST_F(BralConfigurationEndToEnd, ImpedanceSweepExportWithoutSweepsIsTheHeaderAlone) {
    const std::string csv =
        "sep=,\n"
        R"("Serial Number","Frame ID","Model","Frame Name","Placement","Tags","Zone",)"
        R"("Module Name","DSP Channel Name","Power Channel Name","Power Channel Number","Date",)"
        R"("Time","DC Resistance","Frequency","Impedance Magnitude","Impedance Phase")"
        "\n";
    for (const bool withFrames : {false, true}) {
        SCOPED_TRACE(withFrames ? "with frames" : "without frames");
        if (withFrames) {
            ASSERT_FALSE(refresh().empty());
        }
        const auto answer = get("/bral/api/export_impedance_sweeps");
        EXPECT_EQ(answer.status, 200);
        // The route's own content type comes after the one every answer has.
        EXPECT_EQ(namesAfterCors(answer),
                  (std::vector<std::string>{"Content-Type", "Content-Length", "Content-Type"}));
        EXPECT_EQ(answer.headers.size() >= 7 ? answer.headers[4].second : "", "application/json");
        EXPECT_EQ(answer.headers.size() >= 7 ? answer.headers[6].second : "",
                  "text/csv;charset=utf-8");
        EXPECT_EQ(answer.body, csv);
    }
}

// A new project shows no measurements of the previous one: a reset empties the sweep history, a
// recall brings the recalled project's history in its place.
TEST_F(BralConfigurationEndToEnd, SweepsBelongToTheProjectTheyWereMeasuredIn) {
    // Listened to first: the channels take the stream as theirs when they are made.
    SseStream& stream = listen();
    const json frame = frameOfModel(refresh(), "VRA 7777N");
    const std::string frameId = frame.at("id").get<std::string>();
    const json channels = expectJson(get("/bral/frames/" + frameId + "/channels"), "channels");
    ASSERT_FALSE(channels.empty());
    const std::string channel = channels[0].at("id").get<std::string>();
    const std::string path = "/bral/impedances/" + channel + "/all";
    EXPECT_EQ(expectJson(get(path), "before"), json::array());
    const auto withoutSweeps = get("/bral/api/system");
    ASSERT_EQ(withoutSweeps.status, 200);

    const auto from = stream.received();
    const auto request = startJob({{"frame_id", std::stoll(frameId)},
                                   {"method", "calibrate"},
                                   {"channel_id", std::stoll(channel)},
                                   {"calibration_type", "impedance"}});
    // The channel reports the status of its job itself, under the request's id as a text.
    const std::string done =
        "event:\ndata:application/json"
        R"({"events":[{"obj":{"id":")" +
        std::to_string(request) +
        R"(","status":"done"},"path":{"attr":"status","type":"requests"}}]})";
    ASSERT_TRUE(stream.waitFor(rawIs(done), 10s, from)) << shown(stream);
    // The sweep is recorded right after its "done" is sent.
    ASSERT_TRUE(waitUntil([&] { return get(path).body != "[]"; }));
    const json measured = expectJson(get(path), "measured");
    ASSERT_EQ(measured.size(), 1U);
    const auto withSweep = get("/bral/api/system");
    ASSERT_EQ(withSweep.status, 200);

    struct Step {
        std::string what;
        std::function<HttpResponse()> run;
        bool rediscover;  // the frames are gone afterwards and are discovered again
        json sweeps;      // of the channel afterwards
    };
    const std::vector<Step> steps = {
        {"recall of the project before the sweep",
         [&] { return post("/bral/api/system", withoutSweeps.body); }, false, json::array()},
        {"recall of the project with the sweep",
         [&] { return post("/bral/api/system", withSweep.body); }, false, measured},
        // Discovered again, the same amplifiers get the same identifiers.
        {"reset", [&] { return del("/bral/api/system"); }, true, json::array()},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const auto answer = step.run();
        ASSERT_EQ(answer.status, 200) << answer.body;
        if (step.rediscover) {
            // The reset let go of the devices; only amplifiers discovered again become frames.
            ASSERT_TRUE(waitUntil([&] {
                const auto listed = getJson("/api/v1/system/unmanaged_devices");
                return std::all_of(fleet_.begin(), fleet_.end(), [&](const std::string& id) {
                    return std::find(listed.begin(), listed.end(), deviceUuid(id)) != listed.end();
                });
            })) << getJson("/api/v1/system/unmanaged_devices");
            refresh();
        }
        // The first answer of the channel is the one checked: right after a recall, a channel
        // whose frame is built again may answer an error for a moment once more.
        HttpResponse sweeps;
        ASSERT_TRUE(waitUntil([&] {
            sweeps = get(path);
            return sweeps.status == 200;
        })) << "no channel "
            << channel;
        EXPECT_EQ(expectJson(sweeps, "sweeps"), step.sweeps);
    }
}

}  // namespace
}  // namespace e2e
