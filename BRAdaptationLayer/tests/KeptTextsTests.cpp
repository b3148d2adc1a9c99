/*
 * Drives simulated amplifiers through client writes, changes at the units, jobs and a recalled
 * project, and verifies that the JSON texts kept for the listings stay current. The model adapter
 * gives each kept text beside one built anew; ExpectCurrent compares the two, then the listings
 * with them. One test makes 160 random steps, the other changes one setting whose binding is no
 * longer subscribed. Both request the listings before a change, so that an older text exists that
 * could be out of date.
 */
#include <gtest/gtest.h>

#include <random>

#include "AdaptationLayerSupport.hpp"
#include "AmplifierInstance.hpp"

namespace {

using namespace BRALTests;
using Common::ResultStatus;
using nlohmann::json;

// The listings of frames and channels answer JSON texts kept between changes of a frame. Whatever
// happens to the frames, their devices and the project, every kept text must be the one built
// anew, and the listings the arrays of them.
class KeptTexts : public AdaptationLayerFixture {
  protected:
    // Paths starting with frames/ go to the frames, the rest to the channels. JSON arrays compare
    // in order, so the checks must come in the order of the listings. A failing ASSERT leaves only
    // this helper, not the test that called it.
    void ExpectCurrent(const std::string& after) {
        const auto checks = bral->modelAdapter()->checkKeptTexts();
        ASSERT_FALSE(checks.empty()) << after;
        json frames = json::array(), channels = json::array();
        for (const auto& check : checks) {
            EXPECT_EQ(check.kept, check.built) << check.path << " after " << after;
            (check.path.rfind("frames/", 0) == 0 ? frames : channels)
                .push_back(json::parse(check.built));
        }
        EXPECT_EQ(GetJSON("/bral/frames"), frames) << after;
        EXPECT_EQ(GetJSON("/bral/channels"), channels) << after;
    }

    // Null when the active instance is not a simulated one, so callers test the result.
    std::shared_ptr<SimulatedAmp::AmplifierInstance> Unit(const boost::uuids::uuid& device) {
        return std::dynamic_pointer_cast<SimulatedAmp::AmplifierInstance>(
            Devices().GetDevice(device)->GetActiveInstance().instance);
    }

    // A value of the kind of `current` that differs from it.
    static json Another(const json& current, std::mt19937& random) {
        if (current.is_boolean()) return !current.get<bool>();
        // Asked before is_number, which is true for floating point values too. The result lies
        // between 0 and -19.5 in half steps; the cast precedes the minus, because the generator's
        // numbers are unsigned and would wrap around.
        if (current.is_number_float()) return -static_cast<double>(random() % 40) / 2;
        if (current.is_number()) return random() % 2;
        return "n" + std::to_string(random() % 1000);
    }

    // Whether the job's end (done or failed) was told.
    bool JobDone(const std::string& id) {
        return waitFor([&] {
            for (const auto& text : listener->Texts()) {
                for (const char* status : {"done", "fail"}) {
                    // For id 7 this is {"id":"7","status":"done". The quotes keep 7 from matching
                    // 71, and the open end lets further members follow.
                    const auto end = R"({"id":")" + id + R"(","status":")" + status + '"';
                    if (text.find(end) != std::string::npos) return true;
                }
            }
            return false;
        });
    }
};

TEST_F(KeptTexts, EveryKeptTextIsTheOneBuiltAnewWhateverChanged) {
    StartFleet({{"a", "TX 6:9S"}, {"b", "VRA 7H99"}, {"c", "TX 36:9S"}});
    Refresh();
    ASSERT_TRUE(AllOnline());
    // The fixed seed makes the generator yield the same numbers in each run.
    std::mt19937 random(20261215);
    // The list must not be empty, since a remainder by 0 is undefined.
    const auto pick = [&](const json& list) { return list.at(random() % list.size()); };

    for (int step = 0; step < 160; ++step) {
        // Listed first: what the step changes is then kept from before.
        GetJSON("/bral/frames");
        GetJSON("/bral/channels");
        const auto frames = GetJSON("/bral/frames");
        const auto channels = GetJSON("/bral/channels");
        const auto frame = pick(frames);
        const auto channel = pick(channels);
        const std::string frameId = frame.at("id"), channelId = channel.at("id");
        std::string what;
        // Cases 2 and 3 share a branch, so changes at a unit are twice as likely as each other
        // kind.
        switch (random() % 7) {
            case 0: {
                what = "a frame's name and data written";
                // The step number makes these texts differ from those of earlier steps, so each
                // write is a real change.
                const json body = {{"name", "F" + std::to_string(step)},
                                   {"rack", "R" + std::to_string(step)}};
                EXPECT_EQ(bral->handlePut("/bral/frames/" + frameId, body.dump()).status,
                          ResultStatus::Ok);
                break;
            }
            case 1: {
                what = "a channel's settings written";
                const json body = {{"attenuation", -static_cast<double>(random() % 30)},
                                   {"mute", random() % 2 == 0},
                                   {"name", "C" + std::to_string(step)}};
                EXPECT_EQ(bral->handlePut("/bral/channels/" + channelId, body.dump()).status,
                          ResultStatus::Ok);
                break;
            }
            case 2:
            case 3: {
                // As the unit's front panel, or a client of the device interface, would.
                const auto device = Devices().GetManagedDeviceUUIDs();
                auto unit = Unit(device.at(random() % device.size()));
                ASSERT_NE(unit, nullptr);
                // A copy, so the iterator stays valid while ChangeSetting alters the unit.
                const auto settings = unit->Settings();
                auto it = settings.begin();
                std::advance(it, random() % settings.size());
                what = "the unit's " + it->first + " changed";
                unit->ChangeSetting(it->first, Another(it->second, random));
                break;
            }
            case 4: {
                what = "a set_mute job";
                // The listing holds ids as texts, while the job is given numbers.
                Job({{"method", "set_mute"},
                     {"frame_id", std::stoi(channel.at("frame_id").get<std::string>())},
                     {"channel_id", std::stoi(channelId)},
                     {"mute", random() % 2 == 0}});
                break;
            }
            case 5: {
                // On the model that measures.
                json measured;
                for (const auto& candidate : channels) {
                    if (candidate.at("model_name") == "VRA 7H99") measured = candidate;
                }
                ASSERT_FALSE(measured.is_null());
                what = "an impedance sweep";
                const auto id =
                    Job({{"method", "calibrate"},
                         {"frame_id", std::stoi(measured.at("frame_id").get<std::string>())},
                         {"channel_id", std::stoi(measured.at("id").get<std::string>())}});
                // Waited for, since a sweep ending during ExpectCurrent could change a text
                // between the check and the listings.
                EXPECT_TRUE(JobDone(id)) << what;
                break;
            }
            case 6: {
                what = "the project stored and recalled";
                const auto package = bral->handleGet("/bral/api/system");
                ASSERT_EQ(package.status, ResultStatus::Ok);
                ASSERT_EQ(bral->handlePost("/bral/api/system", package.body).status,
                          ResultStatus::Ok);
                ASSERT_TRUE(AllOnline());
                break;
            }
        }
        ExpectCurrent("step " + std::to_string(step) + ": " + what);
        // Also catches a failed ASSERT inside ExpectCurrent. Later steps could only repeat the
        // failure of a stale text.
        if (HasFailure()) return;
    }
}

// A client that stops watching a binding leaves the frame without the binding's change events:
// its changes still show in the listings.
TEST_F(KeptTexts, AChangeOfABindingNoLongerWatchedStillShows) {
    StartFleet({{"a", "TX 6:9S"}});
    Refresh();
    ASSERT_TRUE(AllOnline());
    const auto channel = GetJSON("/bral/channels").at(0);
    const std::string channelId = channel.at("id");
    bral->modelAdapter()->unsubscribeChannel(channelId, "attenuation");
    GetJSON("/bral/channels");
    // The first channel's attenuation, and nothing else: a change of any other binding would
    // count as a change of the frame.
    auto unit = Unit(Devices().GetManagedDeviceUUIDs().at(0));
    ASSERT_NE(unit, nullptr);
    std::string first;
    int lowest = 1000;
    // Finds the lowest channel by number, since as text 10 sorts before 2. From
    // Dev.Channels.10.Attenuation the prefix is cut, and stoi reads 10 up to the dot.
    for (const auto& [role, value] : unit->Settings()) {
        static const std::string prefix = "Dev.Channels.", suffix = ".Attenuation";
        // The size test demands at least one character between prefix and suffix, so that stoi has
        // something to read.
        if (role.rfind(prefix, 0) != 0 || role.size() <= prefix.size() + suffix.size() ||
            role.compare(role.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const int number = std::stoi(role.substr(prefix.size()));
        if (number < lowest) {
            lowest = number;
            first = role;
        }
    }
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(unit->ChangeSetting(first, -7.5));
    // -7.5 has an exact binary form, so testing for equality works even if the value passes
    // through a float.
    EXPECT_EQ(GetJSON("/bral/channels/" + channelId).at("attenuation"), -7.5);
    ExpectCurrent("a change of a binding no longer watched");
}

}  // namespace
