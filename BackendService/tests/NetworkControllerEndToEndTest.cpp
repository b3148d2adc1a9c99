// The service in network mode and an independent AES70 controller (the aes70 npm library) on
// the same emulated amplifier: each sees the other's changes.
#include <functional>
#include <string>
#include <vector>

#include "Aes70Controller.hpp"
#include "NetworkEndToEnd.hpp"

namespace e2e {
namespace {

using json = nlohmann::json;

// The amplifier both talk to: the first of the emulated fleet.
const std::string kSerial = "SER-NA";

// Runs on the NetworkEndToEnd setup, whose constructor starts the emulated amplifiers; the tests
// add a controller that talks to the first of them directly, without going through the service.
class NetworkControllerEndToEnd : public NetworkEndToEnd {
  protected:
    // The channel ids of the amplifier's frame, in channel order, after a discovery refresh.
    std::vector<std::string> channelsOfTheAmplifier() {
        // A frame without a device_id compares as the empty string and is skipped instead of
        // throwing.
        for (const auto& frame : refresh()) {
            if (frame.value("device_id", "") != kSerial) continue;
            const std::string id = frame.at("id");
            return idsOf(expectJson(get("/bral/frames/" + id + "/channels"), "channels"));
        }
        // ADD_FAILURE records the failure but does not stop the test, so the callers assert on the
        // size of the returned list before they index it.
        ADD_FAILURE() << "no frame of " << kSerial;
        return {};
    }
    // Device 0 has to be the one with the serial kSerial: the service's side is addressed by
    // serial, the controller's side by this endpoint.
    std::string amplifierEndpoint() { return endpoint(emulator_->devices().at(0)); }
};

TEST_F(NetworkControllerEndToEnd, WritesThroughBothInterfacesReachAnotherController) {
    const std::string why = Aes70Controller::unavailable();
    ASSERT_TRUE(why.empty()) << why;
    const auto channels = channelsOfTheAmplifier();
    ASSERT_GE(channels.size(), 2U);
    Aes70Controller controller(amplifierEndpoint());
    ASSERT_TRUE(controller.ready()) << controller.transcript();

    struct Case {
        std::string what;
        std::string role;
        json value;
        std::function<HttpResponse()> write;
    };
    // The lambdas capture `channels` by reference and run later, in the loop below. Each case
    // writes a role of its own, so no case changes the starting value of another. The attenuations
    // are halves, which floating point holds exactly, so comparing them with == is sound.
    const std::vector<Case> cases = {
        {"PUT Setting on /api", "Dev.Channels.0.Mute", true,
         [&] { return put(object(kSerial, "Dev.Channels.0.Mute"), R"({"Setting":true})"); }},
        {"PUT Gain on /api", "Dev.Channels.0.Attenuation", -4.5,
         [&] { return put(object(kSerial, "Dev.Channels.0.Attenuation"), R"({"Gain":-4.5})"); }},
        {"PUT mute of a channel on /bral", "Dev.Channels.1.Mute", true,
         [&] { return put("/bral/channels/" + channels[1], R"({"mute":true})"); }},
        {"PUT attenuation of a channel on /bral", "Dev.Channels.1.Attenuation", -7.5,
         [&] { return put("/bral/channels/" + channels[1], R"({"attenuation":-7.5})"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The watch has to be in place before the write, or the change could pass unnoticed.
        ASSERT_TRUE(controller.watch(c.role)) << controller.transcript();
        // The value is new to the device: what the controller is told is the write's doing.
        const auto before = controller.get(c.role);
        ASSERT_TRUE(before) << controller.transcript();
        ASSERT_NE(*before, c.value);

        const auto written = c.write();
        ASSERT_EQ(written.status, 200) << written.body;
        // Two separate proofs: the controller was told of the change, and a read of its own finds
        // the value on the device.
        EXPECT_TRUE(controller.waitForChange(c.role, c.value)) << controller.transcript();
        EXPECT_EQ(controller.get(c.role), c.value) << controller.transcript();
    }
}

TEST_F(NetworkControllerEndToEnd, AnotherControllersChangesArriveOnBothEventStreams) {
    const std::string why = Aes70Controller::unavailable();
    ASSERT_TRUE(why.empty()) << why;
    const auto channels = channelsOfTheAmplifier();
    ASSERT_FALSE(channels.empty());
    const std::string channel = channels[0];

    struct Case {
        std::string role;
        std::string property;
        json propertyId;
        std::string member;
        json value;
    };
    // The property ids are what the event on /api has to carry; `member` is the name the same
    // value goes by on /bral.
    const std::vector<Case> cases = {
        {"Dev.Channels.0.Mute", "Setting", {{"DefLevel", 5}, {"PropertyIndex", 1}}, "mute", true},
        {"Dev.Channels.0.Attenuation",
         "Gain",
         {{"DefLevel", 4}, {"PropertyIndex", 1}},
         "attenuation",
         -9.5},
    };

    // This stream comes first because each subscription below names its connection id in a header,
    // which ties the events to this stream.
    SseStream api(port());
    for (const auto& c : cases) {
        const auto subscribed =
            httpRequest(port(), "POST", object(kSerial, c.role) + "/subscriptions",
                        kPropertyChanged, {{"X-Zelto-Event-Connection-ID", api.connectionId()}});
        ASSERT_EQ(subscribed.status, 200) << c.role << ": " << subscribed.body;
    }
    // Both streams are open before the controller makes its first change, so neither can miss it.
    SseStream& bral = listen();
    Aes70Controller controller(amplifierEndpoint());
    ASSERT_TRUE(controller.ready()) << controller.transcript();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        const std::string path = object(kSerial, c.role);
        // The object's path ends in its number, which is how events name the object: a path ending
        // in "/objects/4100" gives 4100.
        const auto number =
            static_cast<std::uint32_t>(std::stoul(path.substr(path.rfind('/') + 1)));
        // If the value were already set, the reads at the end of the loop would prove nothing.
        ASSERT_NE(getJson(path).at(c.property), c.value);
        // Both positions are taken before the change and handed to waitFor, so that messages from
        // the previous case are not taken for this one's.
        const auto fromApi = api.received();
        const auto fromBral = bral.received();

        ASSERT_TRUE(controller.set(c.role, c.value)) << controller.transcript();

        const auto event = api.waitFor(
            [&](const SseMessage& m) {
                // The event name is checked before the data is parsed, so the data of other events
                // need not have this shape.
                if (m.event != "Device.Event") return false;
                const json data = json::parse(m.data);
                return data.value("ObjectNumber", 0U) == number &&
                       data.at("Data").at("PropertyValue") == c.value;
            },
            10s, fromApi);
        ASSERT_TRUE(event) << api.body();
        EXPECT_EQ(json::parse(event->data).at("Data").at("PropertyID"), c.propertyId);
        EXPECT_TRUE(bral.waitFor(
            rawIs(changeMessage("channels", channel, {{"id", channel}, {c.member, c.value}})), 10s,
            fromBral))
            << shown(bral);

        // Besides announcing the change, the service has to answer later reads with it on both
        // interfaces.
        EXPECT_EQ(getJson(path).at(c.property), c.value);
        EXPECT_EQ(expectJson(get("/bral/channels/" + channel), "read back")[c.member], c.value);
    }
}

}  // namespace
}  // namespace e2e
