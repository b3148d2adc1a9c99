// Projects of the application's earlier release, imported over HTTP into the service started
// from the default project: the frames, names and configuration they bring, the project that
// stores and recalls again afterwards, and imports that fail without touching the running project.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "BralEndToEnd.hpp"

using nlohmann::json;

namespace e2e {
namespace {

std::string element(const std::string& name, const std::string& content) {
    return "<" + name + ">" + content + "</" + name + ">";
}

std::string legacyFrame(const std::string& id, const std::string& deviceId,
                        const std::string& channels, const std::string& model,
                        const std::string& name, const std::string& type = "amplifier") {
    return element("frame", element("id", id) + element("frame_type", type) +
                                element("device_id", deviceId) + element("channels", channels) +
                                element("model", model) + element("name", name));
}

std::string legacyChannel(const std::string& id, const std::string& name,
                          const std::string& more = "") {
    return element("channel", element("id", id) + element("name", name) + more);
}

std::string legacyDocument(const std::string& frames, const std::string& channels,
                           const std::string& more = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>" +
           element("frames", frames) + element("channels", channels) + more + "</configuration>";
}

// Two amplifiers of different models, one of them without a device; channels named by id lists
// with mixed separators; the project's name and a measured sweep.
std::string oldShow() {
    std::string channels;
    for (const std::string id : {"11", "12", "13", "14", "21", "22", "23", "24"}) {
        channels +=
            legacyChannel(id, "Ch " + id,
                          id == "11" ? element("mute", "true") +
                                           element("last_calibrated", "2019-05-01T12:30:00") +
                                           element("tags", "c1") + element("zone", "Z")
                                     : "");
    }
    return legacyDocument(
        legacyFrame("1", "1A:2B", "11,12 13;14", "7", "Stage left") +
            legacyFrame("2", "", "21 22,23,24", "7", "Spare"),
        channels,
        element("settings", element("setting", element("project", "Old show"))) +
            element(
                "impedance_sweeps",
                element("impedance_sweep", element("channel_id", "11") +
                                               element("timestamp", "2019-05-01T12:30:00") +
                                               element("dc_resistance", "7.5") +
                                               element("reals", "3 0") + element("imags", "4 2"))));
}

class BralLegacyImportEndToEnd : public BralServiceFixture {
  protected:
    HttpResponse import(const std::string& document) {
        return post("/bral/api/system?format=legacy", document);
    }
    void expectImported(const HttpResponse& response, const std::string& what) {
        EXPECT_EQ(response.status, 200) << what << ": " << response.body;
        EXPECT_EQ(namesAfterCors(response), kBralContentHeaders) << what;
        EXPECT_EQ(response.body, "") << what;
    }
    json frames() { return withoutReadings(expectJson(get("/bral/frames"), "frames")); }
    json channels() { return withoutReadings(expectJson(get("/bral/channels"), "channels")); }
    json settings() { return expectJson(get("/bral/settings/1"), "settings"); }
};

std::set<std::string> namesOf(const json& frames) {
    std::set<std::string> names;
    for (const auto& frame : frames) names.insert(frame.value("name", ""));
    return names;
}

TEST_F(BralLegacyImportEndToEnd, AnImportedProjectBecomesTheRunningOneAndStoresAsAPackage) {
    expectImported(import(oldShow()), "import");
    const json imported = frames();
    ASSERT_EQ(imported.size(), 2U) << imported;
    EXPECT_EQ(namesOf(imported), (std::set<std::string>{"Stage left", "Spare"}));
    EXPECT_EQ(settings().value("project", ""), "Old show");
    for (const auto& frame : imported) {
        const json listed =
            expectJson(get("/bral/frames/" + frame.at("id").get<std::string>() + "/channels"),
                       "channels of an imported frame");
        EXPECT_EQ(listed.size(), 4U) << frame;
    }
    // The sweep of the earlier release is in the history, with its DC resistance.
    const auto csv = get("/bral/api/export_impedance_sweeps");
    EXPECT_EQ(csv.status, 200);
    EXPECT_NE(csv.body.find("7.5"), std::string::npos) << csv.body;

    // The imported project is an ordinary one now: it stores and recalls.
    const auto package = get("/bral/api/system");
    ASSERT_EQ(package.status, 200);
    EXPECT_EQ(post("/bral/api/system", package.body).status, 200);
    EXPECT_EQ(idsOf(frames()), idsOf(imported));
    EXPECT_EQ(namesOf(frames()), namesOf(imported));

    // The frame with a device id is the device its FrameID names; the frame without one gets
    // a device of a new identity in every import.
    const auto uuids = [this] {
        std::set<std::string> found;
        for (const auto& device : getJson("/api/v1/devices")) {
            if (device.at("State") != "unmanaged") found.insert(device.at("UUID"));
        }
        return found;
    };
    const auto first = uuids();
    ASSERT_EQ(first.size(), 2U);
    EXPECT_EQ(first.count(deviceUuid("111669149739")), 1U);
    expectImported(import(oldShow()), "second import");
    const auto second = uuids();
    ASSERT_EQ(second.size(), 2U);
    EXPECT_EQ(second.count(deviceUuid("111669149739")), 1U);
    EXPECT_NE(second, first);
}

// What the earlier release kept per channel belongs to the channel it was kept for, in the
// channel's description and in the sweep export, and stays there through a store and recall.
TEST_F(BralLegacyImportEndToEnd, ChannelDataOfAnImportedProjectIsOnItsChannels) {
    expectImported(import(oldShow()), "import");
    const auto check = [this](const std::string& when) {
        SCOPED_TRACE(when);
        const json channel = expectJson(get("/bral/channels/11"), "channel 11");
        EXPECT_EQ(channel.value("tags", ""), "c1") << channel;
        EXPECT_EQ(channel.value("zone", ""), "Z") << channel;
        // The other channels of the frame carry none.
        const json other = expectJson(get("/bral/channels/12"), "channel 12");
        EXPECT_FALSE(other.contains("tags")) << other;
        const auto csv = get("/bral/api/export_impedance_sweeps");
        ASSERT_EQ(csv.status, 200);
        // The sweep of channel 11 is the export's one row after the header lines.
        const auto rows = csv.body.find("\n", csv.body.find("\n") + 1) + 1;
        ASSERT_LT(rows, csv.body.size()) << csv.body;
        EXPECT_NE(csv.body.find("\"Stage left\",\"\",\"c1\",\"Z\",", rows), std::string::npos)
            << csv.body;
    };
    check("after the import");
    const auto package = get("/bral/api/system");
    ASSERT_EQ(package.status, 200);
    ASSERT_EQ(post("/bral/api/system", package.body).status, 200);
    check("after a store and recall");
}

// The cells of one CSV row of quoted cells, as a spreadsheet reads them.
std::vector<std::string> csvCells(const std::string& row) {
    std::vector<std::string> cells;
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const char c = row[i];
        if (c == '"' && quoted && i + 1 < row.size() && row[i + 1] == '"') {
            cell += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            cells.push_back(cell);
            cell.clear();
        } else {
            cell += c;
        }
    }
    cells.push_back(cell);
    return cells;
}

// Names that a spreadsheet would evaluate as formulas, from an imported project and from a client,
// reach the sweep export as texts; the measured numbers keep their signs.
TEST_F(BralLegacyImportEndToEnd, FormulasInNamesAreExportedAsTexts) {
    std::string channels;
    for (const std::string id : {"11", "12", "13", "14"}) {
        channels += id == "11" ? legacyChannel(id, "@SUM(A1:A9)",
                                               element("tags", "-c1") + element("zone", "+Z"))
                               : legacyChannel(id, "Ch " + id);
    }
    const std::string sweep =
        element("channel_id", "11") + element("timestamp", "2019-05-01T12:30:00") +
        element("dc_resistance", "-7.5") + element("reals", "3 0") + element("imags", "4 2");
    expectImported(import(legacyDocument(
                       legacyFrame("1", "1A:2B", "11,12 13;14", "7", R"(=HYPERLINK("http://x"))"),
                       channels, element("impedance_sweeps", element("impedance_sweep", sweep)))),
                   "import");
    // The one data row of the export, after the separator line and the header.
    const auto row = [this]() -> std::vector<std::string> {
        const auto csv = get("/bral/api/export_impedance_sweeps");
        EXPECT_EQ(csv.status, 200);
        std::vector<std::string> lines;
        std::string line;
        for (const char c : csv.body) {
            if (c != '\n') {
                line += c;
                continue;
            }
            lines.push_back(line);
            line.clear();
        }
        EXPECT_EQ(lines.size(), 3U) << csv.body;
        return lines.size() == 3 ? csvCells(lines[2]) : std::vector<std::string>();
    };
    auto cells = row();
    ASSERT_EQ(cells.size(), 17U);
    EXPECT_EQ(cells[3], R"('=HYPERLINK("http://x"))");
    EXPECT_EQ(cells[5], "'-c1");
    EXPECT_EQ(cells[6], "'+Z");
    EXPECT_EQ(cells[9], "'@SUM(A1:A9)");
    EXPECT_EQ(cells[10], "12");
    EXPECT_EQ(cells[13], "-7.5");

    const auto frame = frames().at(0).at("id").get<std::string>();
    expectJson(put("/bral/frames/" + frame, R"({"name":"\t=1+1","room":"-1"})"), "rename");
    cells = row();
    ASSERT_EQ(cells.size(), 17U);
    EXPECT_EQ(cells[3], "'\t=1+1");
    EXPECT_EQ(cells[4], "'-1");
}

// The sample project the README sends imports with the answer and frames it shows.
TEST_F(BralLegacyImportEndToEnd, TheShippedSampleImports) {
    std::ifstream file(ZELTO_LEGACY_SAMPLE, std::ios::binary);
    ASSERT_TRUE(file) << ZELTO_LEGACY_SAMPLE;
    const std::string sample((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    expectImported(import(sample), "sample");
    EXPECT_EQ(namesOf(frames()), (std::set<std::string>{"Stage left", "Spare"}));
    EXPECT_EQ(settings().value("project", ""), "Old show");
    EXPECT_EQ(expectJson(get("/bral/channels/11"), "channel 11").value("zone", ""), "Z");
}

TEST_F(BralLegacyImportEndToEnd, FailedImportsLeaveTheRunningProjectUntouched) {
    refresh();
    const json framesBefore = frames();
    const json channelsBefore = channels();
    const json settingsBefore = settings();
    ASSERT_FALSE(framesBefore.empty());
    const std::string malformed = "Project store/recall failed! Cause: Malformed payload Details: ";
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    struct Case {
        std::string what;
        std::string document;
        std::string text;
    };
    const std::string four = legacyChannel("1", "a") + legacyChannel("2", "b");
    const std::vector<Case> cases = {
        {"no XML", "configuration", malformed + "Unable to parse xml file during import."},
        {"nested too deeply", "<configuration>" + deep,
         malformed + "Unable to parse xml file during import."},
        {"a DSP node", legacyDocument(legacyFrame("1", "1:2", "1", "7", "x", "dspnode"), four),
         malformed +
             "DSP node frames are no longer supported. Use an older Brem (1.3.x) to open file"},
        {"a malformed device id", legacyDocument(legacyFrame("1", "1-2", "1", "7", "x"), four),
         malformed + "FrameID could not be parsed."},
        {"a channel nobody has", legacyDocument(legacyFrame("1", "1:2", "1 9", "7", "x"), four),
         malformed + "Unable to find channel with ID."},
        {"an unknown model", legacyDocument(legacyFrame("1", "1:2", "1", "999", "x"), four),
         malformed + "Unknown device model in imported frame."},
        {"a device id too long for 64 bits",
         legacyDocument(legacyFrame("1", "1:123456789ABCDEF01", "1", "7", "x"), four), ""},
        {"a calibration date that is no date",
         legacyDocument(legacyFrame("1", "1:2", "1", "7", "x"),
                        legacyChannel("1", "a", element("last_calibrated", "yesterday"))),
         ""},
        {"a sweep date that is no date",
         legacyDocument("", "",
                        element("impedance_sweeps",
                                element("impedance_sweep", element("timestamp", "13/13/13")))),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = import(c.document);
        if (c.text.empty()) {
            // The library's own message follows the general text.
            EXPECT_EQ(answer.status, 500);
            EXPECT_EQ(answer.body.rfind("Recall system failed! ", 0), 0U) << answer.body;
        } else {
            expectText(answer, 500, c.text, c.what);
        }
        EXPECT_EQ(frames(), framesBefore);
        EXPECT_EQ(channels(), channelsBefore);
        EXPECT_EQ(settings(), settingsBefore);
    }
}

}  // namespace
}  // namespace e2e
