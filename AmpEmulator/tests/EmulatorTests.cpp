/*
 * Tests the emulator over real TCP connections to loopback addresses, and through its control
 * lines and knobs. The TwoAmplifiers fixture runs the io_context on a thread of its own, so that a
 * test body can block in a TestController call while the devices answer. The advertising tests
 * have no such thread: one never runs its io_context and looks only at what a recording advertiser
 * was told, the other runs it in the test body until a browser has finished.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <unistd.h>

#include "ControlCommands.hpp"
#include "DnsSd/Browser.hpp"
#include "DnsSd/Responder.hpp"
#include "Emulator.hpp"
#include "TestController.hpp"

namespace AmpEmulator {
namespace {

using namespace std::chrono_literals;
using Ocp1Device::Testing::TestController;

// Built anew at each call, so tests can also take a description from it and alter it without
// affecting the running fleet.
SimulatedAmp::SimulationSettings twoAmplifiers() {
    return parseFleet(R"({"devices": [
        {"identifier": "amp-a", "model": "TX 6:9S", "serial": "SER-A"},
        {"identifier": "amp-b", "model": "VRA 3H99", "serial": "SER-B"}], "drift_ms": 0})");
}

// Two emulated amplifiers on their own loopback addresses, served by an io_context thread.
class TwoAmplifiers : public testing::Test {
  protected:
    // start() runs before the thread exists, so the listeners are bound and the endpoints settled
    // by the time a test reads them from its own thread.
    TwoAmplifiers() {
        Placement placement;
        // The first address goes to amp-a; amp-b takes the next one, 127.0.2.2.
        placement.firstAddress = boost::asio::ip::make_address_v4("127.0.2.1");
        // Both addresses on one port below the ephemeral range (32768 and up): once a unit is
        // away, no other process's listener of the system's choice can take its port there, so
        // a connection to it is refused.
        placement.port = static_cast<std::uint16_t>(20000 + std::random_device{}() % 12000);
        emulator_ = std::make_unique<Emulator>(io_, twoAmplifiers(), placement);
        emulator_->start();
        thread_ = std::thread([this] { io_.run(); });
    }
    // The thread must be joined before the members go: the emulator may only be destroyed once the
    // io_context no longer runs. io_.stop() makes run() return even if handlers are still waiting.
    ~TwoAmplifiers() override {
        emulator_->stop();
        work_.reset();
        io_.stop();
        thread_.join();
    }
    boost::asio::ip::tcp::endpoint endpoint(std::size_t i) {
        return emulator_->devices().at(i).endpoint;
    }
    static std::string serial(TestController& controller) {
        const auto response = controller.call(1, {3, 3});
        Ocp1::Reader r(response.parameters);
        return r.string();
    }
    // The number of the object with that role among the root block's members; 0 for none.
    static std::uint32_t objectWithRole(TestController& controller, const std::string& role) {
        // The answer holds a count and then, for each member, its number, its class and one more
        // object number. The last two are not used but must be read to reach the next member.
        const auto all = controller.call(100, {3, 6});
        Ocp1::Reader r(all.parameters);
        const auto count = r.u16();
        for (std::uint16_t i = 0; i < count; ++i) {
            const auto number = r.objectNumber();
            r.classIdentification();
            r.objectNumber();
            // The list carries no roles, so each member is asked for its own in a separate call
            // until one matches.
            const auto named = controller.call(number, {1, 5});
            Ocp1::Reader text(named.parameters);
            if (text.string() == role) return number;
        }
        // Callers assert that the result is not 0 before they call the object.
        return 0;
    }
    // The major version of a firmware component as the firmware manager reports it; 0 when it
    // reports no such component.
    static std::uint32_t firmwareMajor(TestController& controller, std::uint16_t component) {
        const auto response = controller.call(3, {3, 1});
        Ocp1::Reader r(response.parameters);
        const auto count = r.u16();
        for (std::uint16_t i = 0; i < count; ++i) {
            // Each entry is three 32-bit numbers followed by the component. The first number has
            // to be kept before it is known whether the entry is the wanted one: an entry 4, x, y,
            // 10 yields 4 for component 10.
            const auto major = r.u32();
            r.u32();
            r.u32();
            if (r.u16() == component) return major;
        }
        return 0;
    }

    boost::asio::io_context io_;
    // Keeps run() going on the fixture's thread at moments when no handler is pending.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
        boost::asio::make_work_guard(io_);
    std::unique_ptr<Emulator> emulator_;
    std::thread thread_;
};

TEST_F(TwoAmplifiers, EachDeviceHasItsOwnAddressAndIdentity) {
    ASSERT_EQ(emulator_->devices().size(), 2u);
    EXPECT_EQ(endpoint(0).address().to_string(), "127.0.2.1");
    EXPECT_EQ(endpoint(1).address().to_string(), "127.0.2.2");
    EXPECT_EQ(emulator_->devices()[1].model, "VRA 3H99");
    TestController a(endpoint(0));
    TestController b(endpoint(1));
    EXPECT_EQ(serial(a), "SER-A");
    EXPECT_EQ(serial(b), "SER-B");
}

TEST_F(TwoAmplifiers, ControlLinesTakeADeviceAwayChangeItAndBringItBack) {
    TestController before(endpoint(0));
    EXPECT_EQ(runCommand(*emulator_, "away amp-a"), "ok");
    // The client learns of the close through its socket, some time after the command has answered,
    // hence the time allowed.
    EXPECT_TRUE(before.closedWithin(5s));
    // Relies on the fixture's choice of port: if another process listened there, the connection
    // would succeed.
    EXPECT_THROW(TestController{endpoint(0)}, boost::system::system_error);
    // The other device is not affected.
    TestController other(endpoint(1));
    EXPECT_EQ(serial(other), "SER-B");

    // Sent while the device is away. The answer after "back" shows that the setting was kept
    // although nothing was listening.
    EXPECT_EQ(runCommand(*emulator_, "set amp-a Dev.Channels.0.Mute true"), "ok");
    EXPECT_EQ(runCommand(*emulator_, "back amp-a"), "ok");
    TestController after(endpoint(0));
    const auto mute = objectWithRole(after, "Dev.Channels.0.Mute");
    ASSERT_NE(mute, 0u);
    // One byte, 0x01 for muted.
    EXPECT_EQ(after.call(mute, {5, 1}).parameters, Ocp1::Bytes{0x01});
}

// A unit exchanged while it is away comes back as the new hardware: its serial number and
// firmware, and the factory settings instead of those the old hardware had.
TEST_F(TwoAmplifiers, AUnitReplacedWhileAwayComesBackAsTheNewHardware) {
    // Differs from the factory setting on purpose; otherwise the unmuted state found at the end
    // would prove nothing.
    ASSERT_TRUE(emulator_->changeSetting("amp-a", "Dev.Channels.0.Mute", true));
    TestController before(endpoint(0));
    ASSERT_TRUE(emulator_->setPresent("amp-a", false));
    ASSERT_TRUE(before.closedWithin(5s));
    // Starts from amp-a's own description, because replaceUnit() refuses another model.
    auto description = twoAmplifiers().devices->at(0);
    description.serial = "SER-A2";
    // The unchanged fleet reports 3 here, as the check of the other unit at the end shows, so a 4
    // can only come from the new hardware.
    description.dspMajor = 4;
    ASSERT_TRUE(emulator_->replaceUnit("amp-a", description));
    // The unit keeps its presence: still away.
    EXPECT_THROW(TestController{endpoint(0)}, boost::system::system_error);

    ASSERT_TRUE(emulator_->setPresent("amp-a", true));
    TestController replaced(endpoint(0));
    EXPECT_EQ(serial(replaced), "SER-A2");
    EXPECT_EQ(firmwareMajor(replaced, 10), 4u);  // DSP
    // The component that was not altered still reports its usual version.
    EXPECT_EQ(firmwareMajor(replaced, 6), 3u);   // controller
    const auto mute = objectWithRole(replaced, "Dev.Channels.0.Mute");
    ASSERT_NE(mute, 0u);
    // 0x00: the mute set on the old hardware is gone.
    EXPECT_EQ(replaced.call(mute, {5, 1}).parameters, Ocp1::Bytes{0x00});
    EXPECT_EQ(emulator_->devices()[0].identifier, "amp-a");
    // The other unit is the one it was.
    TestController other(endpoint(1));
    EXPECT_EQ(serial(other), "SER-B");
    EXPECT_EQ(firmwareMajor(other, 10), 3u);
}

TEST_F(TwoAmplifiers, OnlyAKnownUnitIsReplacedAndOnlyByHardwareOfItsModel) {
    auto otherModel = twoAmplifiers().devices->at(1);  // a VRA 3H99
    // Serials found nowhere else in the fleet would give away a replacement that was carried out
    // despite the refusal.
    otherModel.serial = "SER-X";
    auto unknown = twoAmplifiers().devices->at(0);
    unknown.serial = "SER-Y";
    EXPECT_FALSE(emulator_->replaceUnit("amp-a", otherModel));
    EXPECT_FALSE(emulator_->replaceUnit("nobody", unknown));
    TestController a(endpoint(0));
    // A refused call must leave the unit as it was, not merely return false.
    EXPECT_EQ(serial(a), "SER-A");
}

struct CommandCase {
    const char* line;
    const char* answer;
};

// Every case gets its own fixture and so a fresh pair of amplifiers; no line sees the effects of
// another.
class ControlLines : public TwoAmplifiers, public testing::WithParamInterface<CommandCase> {};

TEST_P(ControlLines, AnswerOneLine) {
    EXPECT_EQ(runCommand(*emulator_, GetParam().line), GetParam().answer);
}

// Covers successful lines and the different ways to fail. "set" without a value fails while
// parsing, whereas Attenuation 20 is valid JSON that the device refuses, so that answer repeats
// the value. "away" alone is stopped before any device is looked up.
INSTANTIATE_TEST_SUITE_P(
    Answers, ControlLines,
    testing::Values(CommandCase{"slow amp-b 250", "ok"}, CommandCase{"silent amp-b off", "ok"},
                    CommandCase{"garbage amp-b", "ok"},
                    CommandCase{"away nobody", "error: no device \"nobody\""},
                    CommandCase{"slow amp-a -1", "error: slow needs milliseconds 0..600000"},
                    CommandCase{"silent amp-a maybe", "error: silent needs on or off"},
                    CommandCase{"set amp-a Dev.Channels.0.Mute",
                                "error: set needs ROLE and a JSON value"},
                    CommandCase{"set amp-a Dev.Channels.0.Attenuation 20",
                                "error: device \"amp-a\" has no setting "
                                "\"Dev.Channels.0.Attenuation\" that takes 20"},
                    CommandCase{"away", "error: \"away\" needs a device identifier"},
                    CommandCase{"reboot amp-a", "error: unknown command \"reboot\""}));

// Records what would be advertised.
class RecordingAdvertiser : public DnsSd::Advertiser {
  public:
    // Keyed by instance name, so adding a name again replaces its entry. It never refuses, which
    // leaves the reason unused.
    bool add(const DnsSd::Service& service, std::string&) override {
        std::lock_guard lock(mutex_);
        advertised_[service.instance] = service;
        return true;
    }
    void remove(const std::string& instance) override {
        std::lock_guard lock(mutex_);
        advertised_.erase(instance);
    }
    // Returns a copy, so that the test can look through it without holding the lock.
    std::map<std::string, DnsSd::Service> advertised() {
        std::lock_guard lock(mutex_);
        return advertised_;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, DnsSd::Service> advertised_;
};

// The io_context is never run: start(), setPresent() and stop() call the advertiser directly, so
// its record can be checked straight after each call.
TEST(Advertising, EveryPresentDeviceIsAnOcaServiceAtItsEndpointWhileItIsThere) {
    boost::asio::io_context io;
    RecordingAdvertiser advertiser;
    Placement placement;
    placement.firstAddress = boost::asio::ip::make_address_v4("127.0.3.1");
    // The system picks the port, which is why the advertised one is compared with the device's
    // endpoint and not with a fixed number.
    placement.port = 0;
    auto fleet = twoAmplifiers();
    // Leaves amp-b out of the first record, so one service is expected although the fleet has two
    // devices.
    fleet.devices->at(1).online = false;  // starts away
    Emulator emulator(io, fleet, placement, &advertiser);
    emulator.start();
    auto advertised = advertiser.advertised();
    ASSERT_EQ(advertised.size(), 1u);
    // Refers into `advertised`, which is assigned anew further down; do not use it after that.
    const auto& a = advertised.at("amp-a");
    EXPECT_EQ(a.type, "_oca._tcp");
    EXPECT_EQ(a.address.to_string(), "127.0.3.1");
    EXPECT_EQ(a.port, emulator.devices()[0].endpoint.port());
    EXPECT_NE(std::find(a.txt.begin(), a.txt.end(),
                        std::make_pair(std::string("model"), std::string("TX 6:9S"))),
              a.txt.end());

    // The two devices swap places, so the record again holds one service, now the other one.
    EXPECT_TRUE(emulator.setPresent("amp-b", true));
    EXPECT_TRUE(emulator.setPresent("amp-a", false));
    advertised = advertiser.advertised();
    ASSERT_EQ(advertised.size(), 1u);
    EXPECT_EQ(advertised.begin()->first, "amp-b");
    emulator.stop();
    // stop() must withdraw what is still announced, here amp-b.
    EXPECT_TRUE(advertiser.advertised().empty());
}

TEST(Advertising, ABrowserOnTheNetworkFindsTheEmulatedDevices) {
    boost::asio::io_context io;
    DnsSd::Responder responder(io);
    std::string whyNot;
    // A host where the responder cannot start skips the test instead of failing it.
    if (!responder.start(whyNot)) GTEST_SKIP() << whyNot;
    // Identifiers of this run only, so that another emulator on the host does not interfere.
    const std::string suffix = std::to_string(::getpid());
    auto fleet = parseFleet(R"({"devices": [{"identifier": "find-me-a-)" + suffix +
                            R"(", "model": "TX 6:9S"}, {"identifier": "find-me-b-)" + suffix +
                            R"(", "model": "VRA 3H99"}], "drift_ms": 0})");
    Placement placement;
    placement.firstAddress = boost::asio::ip::make_address_v4("127.0.4.1");
    placement.port = 0;
    Emulator emulator(io, fleet, placement, &responder);
    emulator.start();
    DnsSd::Browser browser(io);
    std::vector<DnsSd::Service> found;
    // Overwritten by the callback. If the browse never finishes, this text remains and the check
    // for an empty error fails.
    std::string error = "not done";
    // Stopping both here takes away the work that would keep the io_context going, so run_for()
    // can return long before its limit.
    browser.browse("_oca._tcp", 3s, [&](std::vector<DnsSd::Service> services, std::string e) {
        found = std::move(services);
        error = std::move(e);
        emulator.stop();
        responder.stop();
    });
    // The browse takes three seconds; the larger limit only keeps a hanging test from running
    // forever.
    io.run_for(30s);
    ASSERT_EQ(error, "");
    // The endpoints remain readable after stop(). The search goes from the emulator's devices to
    // the results, because the network may hold other services of this type.
    for (const auto& device : emulator.devices()) {
        const auto it = std::find_if(found.begin(), found.end(), [&](const DnsSd::Service& s) {
            return s.instance == device.identifier;
        });
        ASSERT_NE(it, found.end()) << device.identifier;
        EXPECT_EQ(it->address, device.endpoint.address().to_v4());
        EXPECT_EQ(it->port, device.endpoint.port());
    }
}

TEST(FleetFile, TakesTheSimulationSettingsAloneOrInsideExtensionSettings) {
    const auto alone = parseFleet(R"({"devices": [{"identifier": "x", "model": "TX 6:9S"}]})");
    const auto inside = parseFleet(
        R"({"network": "offline", "simulation": {"devices": [{"identifier": "x", "model": "TX 6:9S"}]}})");
    // Both lists are optional and must be there before they are dereferenced below.
    ASSERT_TRUE(alone.devices && inside.devices);
    EXPECT_EQ(alone.devices->at(0).identifier, inside.devices->at(0).identifier);
    // Broken syntax arrives as the settings error, not as the JSON library's own exception.
    EXPECT_THROW(parseFleet("[1, 2"), SimulatedAmp::SimulationSettingsError);
    // The Emulator's constructor depends on this refusal, as it looks up each model without a
    // check.
    EXPECT_THROW(parseFleet(R"({"devices": [{"identifier": "x", "model": "No Such Amp"}]})"),
                 SimulatedAmp::SimulationSettingsError);
}

}  // namespace
}  // namespace AmpEmulator
