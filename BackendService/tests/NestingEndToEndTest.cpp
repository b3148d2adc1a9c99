// Project data nested a million levels deep, sent over HTTP through every way that hands data to
// a component: a package recalled through either interface, and a component's settings written
// through the generic interface. Each is refused before the running project changes; the service
// answers on and ends cleanly. The test never parses such data itself: it is built as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BralEndToEnd.hpp"
#include "project/PackageBase64.hpp"

using nlohmann::json;

namespace e2e {
namespace {

constexpr std::size_t kDeep = 1'000'000;

std::string deepArrays() {
    return std::string(kDeep, '[') + std::string(kDeep, ']');
}

// The Base64 text of the first Settings element after `after` in the package, and where it is.
struct SettingsText {
    std::size_t begin = std::string::npos;
    std::size_t end = std::string::npos;
    std::string decoded;
};

SettingsText settingsAfter(const std::string& package, const std::string& after) {
    const std::string open = R"(<Settings encoding="base64">)";
    SettingsText found;
    const auto element = package.find(after);
    if (element == std::string::npos) throw std::runtime_error("no " + after + " in the package");
    found.begin = package.find(open, element) + open.size();
    found.end = package.find("</Settings>", found.begin);
    found.decoded = Common::textFromBytes(Common::decodeBase64(
        std::string_view(package).substr(found.begin, found.end - found.begin)));
    return found;
}

std::string withSettings(std::string package, const SettingsText& at, const std::string& text) {
    return package.replace(at.begin, at.end - at.begin,
                           Common::encodeBase64(Common::bytesFromText(text)));
}

class NestingEndToEnd : public BralServiceFixture {
  protected:
    void SetUp() override {
        BralServiceFixture::SetUp();
        if (HasFatalFailure()) return;
        listed_ = refresh();
        ASSERT_EQ(listed_.size(), kDefaultProjectFleet.size());
        before_ = project();
        package_ = get("/api/v1/system").body;
        ASSERT_EQ(package_.rfind("<?xml", 0), 0U) << package_.substr(0, 100);
    }

    // What a client sees of the running project: its frames and channels (without the readings
    // that drift), its managed devices and the adaptation layer's data.
    json project() {
        auto devices = getJson("/api/v1/system/devices").get<std::vector<std::string>>();
        std::sort(devices.begin(), devices.end());
        return {{"frames", listing("/bral/frames")},
                {"channels", listing("/bral/channels")},
                {"devices", devices},
                {"bral", get("/api/v1/components/BRAdaptationLayer/settings").body}};
    }

    // A listing without its readings; an answer that is no listing as its status and text, so
    // that it differs from every project. While a recall binds the amplifiers again, a frame
    // whose device swaps its instance may answer an error for a moment.
    json listing(const std::string& path) {
        const auto answer = get(path);
        if (answer.status != 200) return {{"status", answer.status}, {"text", answer.body}};
        return withoutReadings(expectJson(answer, path));
    }

    // The service still answers, and the project is the one before.
    void expectUnchanged(const std::string& what) {
        EXPECT_EQ(get("/api/version").status, 200) << what;
        EXPECT_EQ(project(), before_) << what;
    }

    // The adaptation layer's settings `current` with frame data for the device `uuid` nested a
    // million levels deep in place of its own. The frame data is a JSON text in a string.
    static std::string withDeepFrameData(const std::string& current, const std::string& uuid) {
        const auto configuration = json::parse(current).at("configuration");
        return R"({"bral":"{\")" + uuid + R"(\":)" + deepArrays() + R"(}","configuration":)" +
               configuration.dump() + R"(,"version":1})";
    }

    // Recalls `package` through both interfaces: each refuses it with the cause `refusal` (the
    // generic interface answers a malformed package without a body), and nothing changes. The
    // package without the deep data still recalls.
    void expectRefused(const std::string& package, const std::string& refusal) {
        for (const std::string path : {"/api/v1/system", "/bral/api/system"}) {
            SCOPED_TRACE(path);
            const auto answer = post(path, package);
            if (path == "/api/v1/system") {
                EXPECT_EQ(answer.status, 400);
                EXPECT_EQ(answer.body, "");
            } else {
                expectText(
                    answer, 500,
                    "Project store/recall failed! Cause: Malformed payload Details: " + refusal,
                    "recall");
            }
            expectUnchanged(path);
        }
        EXPECT_EQ(post("/api/v1/system", package_).status, 200);
        EXPECT_TRUE(waitUntil([&] { return project() == before_; })) << project() << "\n"
                                                                     << before_;
    }

    json listed_;
    json before_;
    std::string package_;
};

TEST_F(NestingEndToEnd, APackageWithDeeplyNestedFrameDataIsRefusedBeforeTheProjectChanges) {
    const std::string uuid = amplifierOf(listed_[0]).uuid;
    const auto bral = settingsAfter(package_, R"(<Component name="BRAdaptationLayer">)");
    expectRefused(withSettings(package_, bral, withDeepFrameData(bral.decoded, uuid)),
                  "Settings of component 'BRAdaptationLayer' are nested too deeply.");
}

TEST_F(NestingEndToEnd, APackageWithADeeplyNestedDeviceSettingIsRefusedBeforeTheProjectChanges) {
    const std::string uuid = amplifierOf(listed_[0]).uuid;
    const auto device = settingsAfter(package_, R"(deviceUUID=")" + uuid + "\"");
    json block = json::parse(device.decoded);
    ASSERT_FALSE(block.at("settings").empty()) << device.decoded;
    block["settings"].begin().value() = "deep";
    std::string text = block.dump();
    text.replace(text.find(R"("deep")"), 6, deepArrays());
    expectRefused(withSettings(package_, device, text),
                  "Settings of device [" + uuid + "] are nested too deeply.");
}

TEST_F(NestingEndToEnd,
       APackageWithDeeplyNestedDeviceLayerSettingsIsRefusedBeforeTheProjectChanges) {
    const std::string settings = R"({"log_level":)" + deepArrays() + "}";
    std::string package = package_;
    package.insert(package.find("<Components>") + std::string("<Components>").size(),
                   R"(<Component name="DeviceLayerImpl"><Settings encoding="base64">)" +
                       Common::encodeBase64(Common::bytesFromText(settings)) +
                       "</Settings></Component>");
    expectRefused(package, "Settings of component 'DeviceLayerImpl' are nested too deeply.");
}

// Settings written to the adaptation layer reach its frames when a frame is built again: deleted,
// then found by a refresh.
TEST_F(NestingEndToEnd, DeeplyNestedSettingsOfTheAdaptationLayerAreRefusedBeforeAnyFrameSeesThem) {
    const std::string current = get("/api/v1/components/BRAdaptationLayer/settings").body;
    const std::string frame = listed_[0].at("id");
    const std::string uuid = amplifierOf(listed_[0]).uuid;
    const auto answer =
        put("/api/v1/components/BRAdaptationLayer/settings", withDeepFrameData(current, uuid));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, "");
    expectUnchanged("settings written");

    EXPECT_EQ(del("/bral/frames/" + frame).body, "{}");
    EXPECT_EQ(refresh().size(), listed_.size());
    expectUnchanged("frame deleted and found again");
}

}  // namespace
}  // namespace e2e
