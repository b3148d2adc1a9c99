// Golden outputs of the adaptation layer: the exact bytes of the frame and channel answers for one
// simulated amplifier of each model, so that a change to their JSON that alters a single byte
// (member order, number formatting, escaping) fails here. See GoldenFiles.hpp for how the files
// are written again and compared.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AdaptationLayerSupport.hpp"
#include "GoldenFiles.hpp"
#include "device/AmplifierModels.hpp"

namespace {

using namespace BRALTests;
using Common::ResultStatus;
using nlohmann::json;

const GoldenFiles::Store& Golden() {
    static const GoldenFiles::Store store(ZELTO_GOLDEN_DIR);
    return store;
}

// Texts that exercise the string escaping: umlauts, CJK, emoji, control characters, quote and
// backslash.
const std::vector<std::string> kTrickyTexts{
    "Rahmen \xc3\x9c \xc3\xa4\xc3\xb6\xc3\x9f \xe6\xa1\x86 \xf0\x9f\x94\x8a",
    "ctl \x01\x1f\x7f tab\t nl\n q\" bs\\ sl/ end",
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x8e\x9b\xef\xb8\x8f \xe2\x82\xac",
};

class GoldenFrames : public AdaptationLayerFixture {
  protected:
    std::string Get(const std::string& path) {
        const auto result = bral->handleGet(path);
        EXPECT_EQ(result.status, ResultStatus::Ok) << path << ": " << result.body;
        return result.body;
    }
    std::string Put(const std::string& path, const json& body) {
        const auto result = bral->handlePut(path, body.dump());
        EXPECT_EQ(result.status, ResultStatus::Ok) << path << ": " << result.body;
        return result.body;
    }
};

// The simulated sensors only change by the extension's drift, which the fleet's settings stop
// ("drift_ms":0), the step scheduled when the extension was made included: nothing changes a
// reading.
TEST_F(GoldenFrames, FramesAndChannelsOfEveryModel) {
    auto extension = std::dynamic_pointer_cast<VoskExtension::VoskExtension>(
        backend->projectManager()->component("vosk"));
    ASSERT_NE(extension, nullptr);
    std::vector<std::pair<std::string, std::string>> fleet;
    for (std::size_t i = 0; i < Common::kAmplifierModelNames.size(); ++i) {
        fleet.emplace_back("golden-" + std::to_string(i),
                           std::string(Common::kAmplifierModelNames[i]));
    }
    StartFleet(fleet);
    EXPECT_EQ(Refresh()["status"], "done");
    ASSERT_TRUE(AllOnline());
    ASSERT_TRUE(waitFor([&] {
        return GetJSON("/bral/api/all_frames_are_synced") ==
               json({{"all_frames_are_synced", true}});
    }));

    // Texts and values written through the layer before anything is kept: each answer is kept.
    std::string writes;
    const auto frames = GetJSON("/bral/frames");
    ASSERT_EQ(frames.size(), fleet.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string frame = "/bral/frames/" + frames[i].at("id").get<std::string>();
        const json body{{"name", kTrickyTexts[i % 3] + " " + std::to_string(i)},
                        {"room", kTrickyTexts[(i + 1) % 3]}};
        writes += "# PUT " + frame + "\n" + Put(frame, body) + "\n";
        const auto channels = GetJSON(frame + "/channels");
        ASSERT_GE(channels.size(), 2u);
        const std::string first = "/bral/channels/" + channels[0].at("id").get<std::string>();
        writes += "# PUT " + first + "\n" +
                  Put(first, {{"name", kTrickyTexts[(i + 2) % 3]}, {"attenuation", -0.1f}}) + "\n";
        const std::string second = frame + "/channels/" + channels[1].at("id").get<std::string>();
        writes += "# PUT " + second + "\n" + Put(second, {{"attenuation", -59.9f}}) + "\n";
    }
    extension->Flush();
    Golden().Full("bral_writes.txt", writes);

    Golden().Full("bral_frames.json", Get("/bral/frames"));
    Golden().Full("bral_channels.json", Get("/bral/channels"));
    // Each frame, its channels, and each channel on its own, one answer a line.
    std::string single;
    for (const auto& frame : GetJSON("/bral/frames")) {
        const std::string path = "/bral/frames/" + frame.at("id").get<std::string>();
        single += "# " + path + "\n" + Get(path) + "\n";
        single += "# " + path + "/channels\n" + Get(path + "/channels") + "\n";
        for (const auto& channel : GetJSON(path + "/channels")) {
            const std::string id = channel.at("id").get<std::string>();
            single += "# /bral/channels/" + id + "\n" + Get("/bral/channels/" + id) + "\n";
        }
    }
    Golden().Full("bral_single_frames_and_channels.txt", single);
}

}  // namespace
