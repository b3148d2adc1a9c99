/*
 * Drives the extension through JSON settings and checks what reaches the device layer. Most tests
 * name a network, and often a simulated fleet, through Start() or recall(), then poll with
 * waitFor, because devices appear and change state on another thread than the test's. Flush()
 * stands before checks that polling cannot settle, such as nothing having been discovered. Two
 * tests work without a device layer: one counts the units a SimulatedNetwork holds, the other
 * checks how serial texts become numbers. The shutdown test puts a counting host between extension
 * and layer to see which calls still arrive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Managers.hpp"
#include "SimulatedNetwork.hpp"
#include "VoskTestSupport.hpp"

namespace {

using namespace VoskTests;
using Common::DeviceStateCode;

class VoskDiscovery : public VoskFixture {};

TEST_F(VoskDiscovery, ReportsTheDefaultFleetAsUnmanagedReadyDevices) {
    Start(R"({"network":"127.0.0.1"})");
    // ASSERT rather than EXPECT, since the loop below looks up each default identifier in the
    // layer and needs them all to be there.
    ASSERT_TRUE(waitFor([&] { return Unmanaged().size() == defaultDevices().size(); }));
    for (const auto& [identifier, model] : defaultDevices()) {
        auto device = layer->GetDevice(Id(identifier));
        EXPECT_EQ(device->GetTypeID(), model);
        // Being reported and being in sync are separate steps, so the state is polled even though
        // the device is already listed.
        EXPECT_TRUE(waitFor([&] { return State(identifier) == DeviceStateCode::InSync; }))
            << identifier;
        EXPECT_EQ(Active(identifier)->GetDeviceIdentifier(), identifier);
        EXPECT_EQ(Active(identifier)->GetInstanceState(), Common::InstanceState::Ready);
    }
}

TEST_F(VoskDiscovery, OfflineNetworkDiscoversNothingUntilANetworkIsSelected) {
    Start(R"({"network":"offline"})");
    // Polling for an empty list would succeed at once, before discovery had any chance to run, so
    // the pending work is flushed first.
    extension->Flush();
    EXPECT_TRUE(Unmanaged().empty());
    extension->recall(Common::bytesFromText(R"({"network":"127.0.0.1"})"));
    EXPECT_TRUE(waitFor([&] { return Unmanaged().size() == defaultDevices().size(); }));
}

TEST_F(VoskDiscovery, ReportsTheSimulatedFleetWithItsModelsAndOnlineDevicesOnly) {
    Start(R"({"network":"127.0.0.1","simulation":{"devices":[)"
          R"({"identifier":"amp-a","model":"VRA 6666","name":"A"},)"
          R"({"identifier":"amp-b","model":"9999 CW","online":false}]}})");
    // Two units are described but amp-b has "online":false, so exactly one device may show up.
    ASSERT_TRUE(waitFor([&] { return Unmanaged().size() == 1; }));
    EXPECT_EQ(Unmanaged().front(), Id("amp-a"));
    EXPECT_EQ(layer->GetDevice(Id("amp-a"))->GetTypeID(), "VRA 6666");
    EXPECT_TRUE(waitFor([&] { return State("amp-a") == DeviceStateCode::InSync; }));
    std::string name;
    // Object number 1 is the device manager. GetObject returns a weak pointer, which has to be
    // locked before the cast; the name it reports comes from the "name" field of the fleet entry.
    auto manager = std::dynamic_pointer_cast<OCAModel::IOcaDeviceManager>(
        Active("amp-a")->GetObject({1, {}}).lock());
    ASSERT_EQ(manager->GetDeviceName(name), OCAModel::OcaStatusOK);
    EXPECT_EQ(name, "A");
}

TEST_F(VoskDiscovery, ANewFleetKeepsTheUnitsItDescribesAlikeAndReplacesTheOthers) {
    Start(
        R"({"network":"127.0.0.1","simulation":{"devices":[)"
        R"({"identifier":"kept","model":"TX 6:9S"},{"identifier":"swapped","model":"TX 6:9S"}]}})");
    ASSERT_TRUE(waitFor([&] {
        return State("kept") == DeviceStateCode::InSync &&
               State("swapped") == DeviceStateCode::InSync;
    }));
    // The instances are held on to so that the end of the test can tell whether the same object is
    // still active, not merely an equal one.
    const auto kept = Active("kept");
    const auto swapped = Active("swapped");
    // The mute serves as a marker: a unit that is kept still has it, a unit that was replaced
    // starts again with false.
    for (const auto& instance : {kept, swapped}) {
        std::dynamic_pointer_cast<OCAModel::IOcaBooleanActuator>(
            instance->FindByRole("Dev.Channels.1.Mute"))
            ->SetSetting(true);
    }

    // Same description (a new state) for one unit, a new serial number for the other.
    extension->recall(
        Common::bytesFromText(R"({"network":"127.0.0.1","simulation":{"devices":[)"
                              R"({"identifier":"kept","model":"TX 6:9S","fail_jobs":true},)"
                              R"({"identifier":"swapped","model":"TX 6:9S","serial":"S-2"},)"
                              R"({"identifier":"added","model":"VRA 6666"}]}})"));
    // "added" exists only in the second fleet, so its arrival shows that the new settings have
    // taken effect.
    ASSERT_TRUE(waitFor([&] { return State("added") == DeviceStateCode::InSync; }));
    EXPECT_TRUE(waitFor([&] { return State("swapped") == DeviceStateCode::InSync; }));
    extension->Flush();
    // The changed "fail_jobs" does not make "kept" another unit: its instance is the same object
    // and its mute survived. "swapped" is fetched anew through Active(), and its new serial number
    // is enough to lose the mute.
    EXPECT_EQ(Active("kept"), kept);
    EXPECT_EQ(kept->Settings().at("Dev.Channels.1.Mute"), true);
    EXPECT_EQ(Active("swapped")->Settings().at("Dev.Channels.1.Mute"), false);
}

TEST_F(VoskDiscovery, UnmanagedDeviceGoingOfflineLeavesAndComesBack) {
    Start(R"({"network":"127.0.0.1"})");
    const std::string identifier = defaultDevices().front().first;
    ASSERT_TRUE(waitFor([&] { return State(identifier) == DeviceStateCode::InSync; }));
    ASSERT_TRUE(extension->SetDeviceOnline(identifier, false));
    // An unmanaged device that goes offline is dropped from the layer altogether, so the sign to
    // wait for is an expired pointer and not an Offline state.
    EXPECT_TRUE(waitFor([&] { return layer->FindDevice(Id(identifier)).expired(); }));
    ASSERT_TRUE(extension->SetDeviceOnline(identifier, true));
    EXPECT_TRUE(waitFor([&] {
        return !layer->FindDevice(Id(identifier)).expired() &&
               State(identifier) == DeviceStateCode::InSync;
    }));
    // An identifier that no unit has is answered with false, not with an exception.
    EXPECT_FALSE(extension->SetDeviceOnline("no-such-device", true));
}

TEST_F(VoskDiscovery, ManagedDeviceGoingOfflineIsOfflineAndComesBackInSync) {
    Start(R"({"network":"127.0.0.1"})");
    const std::string identifier = defaultDevices().back().first;
    ASSERT_TRUE(waitFor([&] { return State(identifier) == DeviceStateCode::InSync; }));
    // Managing the device is what makes the difference to an unmanaged one: when the network goes
    // away it stays in the layer and turns Offline instead of vanishing.
    layer->ManageDevice(Id(identifier));
    extension->recall(Common::bytesFromText(R"({"network":"offline"})"));
    EXPECT_TRUE(waitFor([&] { return State(identifier) == DeviceStateCode::Offline; }));
    extension->recall(Common::bytesFromText(R"({"network":"127.0.0.1"})"));
    EXPECT_TRUE(waitFor([&] { return State(identifier) == DeviceStateCode::InSync; }));
}

TEST_F(VoskDiscovery, AManagedDeviceWhoseUnitIsReplacedStaysAndDrivesTheNewUnit) {
    Start(R"({"network":"127.0.0.1","simulation":{"devices":[)"
          R"({"identifier":"rack","model":"TX 6:9S","serial":"S-1"}]}})");
    ASSERT_TRUE(waitFor([&] { return State("rack") == DeviceStateCode::InSync; }));
    layer->ManageDevice(Id("rack"));
    extension->recall(
        Common::bytesFromText(R"({"network":"127.0.0.1","simulation":{"devices":[)"
                              R"({"identifier":"rack","model":"TX 6:9S","serial":"S-2"}]}})"));
    extension->Flush();
    // Both units have factory settings, so the device comes back in sync with the new one.
    EXPECT_TRUE(waitFor([&] {
        // The old unit was in sync as well, so the state alone proves nothing; the serial number
        // shows which unit answers. Both are read afresh on each poll, because the active instance
        // or its unit may change in between.
        std::string serial;
        std::dynamic_pointer_cast<OCAModel::IOcaDeviceManager>(
            Active("rack")->GetObject({1, {}}).lock())
            ->GetSerialNumber(serial);
        return State("rack") == DeviceStateCode::InSync && serial == "S-2";
    }));
    // The list holds exactly one entry: the swap neither dropped the managed device nor added a
    // second one for the new unit.
    EXPECT_EQ(layer->GetManagedDeviceUUIDs(), std::vector<boost::uuids::uuid>{Id("rack")});
}

TEST_F(VoskDiscovery, FirmwareWithDifferentMajorVersionsIsIncompatible) {
    Start(R"({"network":"127.0.0.1","simulation":{"devices":[)"
          R"({"identifier":"old","model":"TX 3:9S","serial":"AMP-0042","controller_major":3,)"
          R"("dsp_major":2}]}})");
    ASSERT_TRUE(waitFor([&] { return Unmanaged().size() == 1; }));
    // Controller version 3 against DSP version 2 makes the instance Incompatible, although the
    // device is still reported.
    EXPECT_TRUE(waitFor(
        [&] { return Active("old")->GetInstanceState() == Common::InstanceState::Incompatible; }));
    std::vector<OCAModel::OcaVersion> versions;
    auto firmware = std::dynamic_pointer_cast<OCAModel::IOcaFirmwareManager>(
        Active("old")->GetObject({3, {}}).lock());
    ASSERT_EQ(firmware->GetComponentVersions(versions), OCAModel::OcaStatusOK);
    // Keyed by component number as text. Components 6 and 7 show the controller's major version 3
    // and component 10 the DSP's 2; "AMP-0042" turns into 42, its closing digits without the
    // leading zeros.
    std::map<std::string, std::uint32_t> majors;
    for (const auto& version : versions) majors[version.Component] = version.Major;
    EXPECT_EQ(majors.at("6"), 3u);
    EXPECT_EQ(majors.at("7"), 3u);
    EXPECT_EQ(majors.at("10"), 2u);
    // Component 11 carries the unit's serial number.
    EXPECT_EQ(majors.at("11"), 42u);
}

// The network keeps the units of the fleet its settings describe, not every unit ever described.
TEST(VoskNetwork, ANewFleetReleasesTheUnitsItNoLongerDescribes) {
    // The test keeps its own pointer to the network so that it can ask for its size while the
    // extension uses it.
    const auto network = std::make_shared<VoskExtension::SimulatedNetwork>();
    const auto extension = std::make_shared<VoskExtension::VoskExtension>(network);
    const auto fleet = [](const std::vector<std::string>& identifiers) {
        // Starts as an explicit array, because a default-constructed json value is null and an
        // empty fleet would then not be written as a list.
        nlohmann::json devices = nlohmann::json::array();
        for (const auto& identifier : identifiers) {
            devices.push_back({{"identifier", identifier}, {"model", "TX 6:9S"}});
        }
        return Common::bytesFromText(
            nlohmann::json{{"network", "offline"}, {"simulation", {{"devices", devices}}}}.dump());
    };
    // Each round names three new identifiers. If old units were kept, the size would grow to 150
    // over the 50 rounds instead of staying at 3. The network is offline throughout, so the size
    // counts units held, not devices reported.
    for (int round = 0; round < 50; ++round) {
        const std::string tag = std::to_string(round);
        extension->recall(fleet({"a" + tag, "b" + tag, "c" + tag}));
        EXPECT_EQ(network->Size(), 3u) << round;
    }
    // The same fleet again is the same units; a smaller one keeps only its own.
    extension->recall(fleet({"a49", "b49"}));
    // Round 49 left a49, b49 and c49; only c49 is no longer described, which takes the size from 3
    // to 2.
    EXPECT_EQ(network->Size(), 2u);
    // Without settings naming devices, the fleet goes back to the default one.
    extension->recall(Common::bytesFromText(R"({"network":"offline"})"));
    EXPECT_EQ(network->Size(), defaultDevices().size());
    extension->shutdown();
}

TEST(VoskSerialNumbers, EachSerialTextGivesANumberOfItsOwn) {
    struct Case {
        std::string serial;
        std::uint32_t number;
    };
    // Only the last run of digits counts, and its leading zeros fall away: "SIM-TX6-0101" gives
    // 101, with the 6 ignored. Nine digits, as in "X-999999999", are still taken literally.
    const std::vector<Case> digits = {{"SIM-TX6-0101", 101},      {"SIM-T36-0102", 102},
                                      {"golden-10", 10},          {"7", 7},
                                      {"X-999999999", 999999999}, {"S-0", 0}};
    for (const auto& c : digits)
        EXPECT_EQ(SimulatedAmp::serialNumberOf(c.serial), c.number) << c.serial;
    // Texts without such digits get a hashed number, below 10^9 like the digits.
    std::set<std::uint32_t> hashed;
    // "12345678901" has too many digits to be taken literally, and in "1-x" the digits are not at
    // the end, so both are hashed. "old" and "olD" check that case matters.
    for (const std::string serial : {"", "old", "olD", "rack", "12345678901", "1-x"}) {
        const auto number = SimulatedAmp::serialNumberOf(serial);
        EXPECT_LT(number, 1000000000u) << serial;
        hashed.insert(number);
    }
    // Six texts must leave six entries in the set; two texts sharing a number would make it
    // smaller.
    EXPECT_EQ(hashed.size(), 6u);
}

TEST_F(VoskDiscovery, VirtualDeviceOfEveryModelHasNoHardware) {
    Start(R"({"network":"offline"})");
    for (const auto& model : SimulatedAmp::models()) {
        auto device = layer->CreateVirtualDevice(model.name);
        EXPECT_EQ(device->GetTypeID(), model.name);
        // Held from fetching the active instance until its state is read, and released at the end
        // of each round.
        std::lock_guard lock(*device->GetLock());
        auto instance = device->GetActiveInstance().instance;
        instance->Update();
        EXPECT_EQ(instance->GetInstanceState(), Common::InstanceState::Virtual) << model.name;
    }
}

// Forwards to the device layer and counts the calls that arrive after it was told to stop.
class CountingHost : public Common::IDeviceComponentHost {
  public:
    // Keeps only a reference, so the wrapped host has to outlive this object.
    explicit CountingHost(Common::IDeviceComponentHost& host) : host_(host) {}
    std::shared_ptr<Common::IDeviceInstanceHandle> ReportDevice(
        const std::string& typeId, const std::string& identifier) override {
        Count();
        return host_.ReportDevice(typeId, identifier);
    }
    void RegisterFactory(const std::shared_ptr<Common::IDeviceInstanceFactory>& f) override {
        Count();
        host_.RegisterFactory(f);
    }
    void UnregisterFactory(const std::string& typeId) override {
        // Has a counter of its own and never adds to late, since unregistering is an expected part
        // of shutting down.
        unregistered++;
        host_.UnregisterFactory(typeId);
    }
    void InvalidateDevice(const std::weak_ptr<Common::IDeviceInstanceHandle>& handle) override {
        Count();
        host_.InvalidateDevice(handle);
    }
    void Count() {
        if (stopped) late++;
    }

    // Atomic because the extension's thread makes the calls while the test's thread sets the flag
    // and reads the counters.
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0};
    std::atomic<int> unregistered{0};

  private:
    Common::IDeviceComponentHost& host_;
};

TEST_F(VoskDiscovery, ShutdownUnregistersTheFactoriesAndStopsAllCallbacks) {
    CountingHost host(*layer);
    // The extension calls this host from its own thread: stop it before the host goes away, on
    // every way out of the test.
    struct ShutdownFirst {
        // Declared after host, so it is destroyed before it. When the test runs to its end,
        // shutdown() has already been called once, so it must tolerate a second call.
        std::shared_ptr<VoskExtension::VoskExtension> extension;
        ~ShutdownFirst() { extension->shutdown(); }
    } shutdownFirst{extension};
    {
        // The inner scope gives the layer's initialization lock back before the waiting below
        // begins.
        auto lock = layer->AcquireInitializationLock();
        extension->recall(Common::bytesFromText(R"({"network":"127.0.0.1"})"));
        extension->recallDevices(host, {});
    }
    const std::string identifier = defaultDevices().front().first;
    ASSERT_TRUE(waitFor([&] { return State(identifier) == DeviceStateCode::InSync; }));
    auto recorder = std::make_shared<EventRecorder>();
    auto mute = Object<OCAModel::IOcaBooleanActuator>(identifier, "Dev.Channels.0.Mute");
    Subscribe(identifier, mute->GetObjectNumber(), recorder);

    extension->shutdown();
    // Set only once shutdown() has returned, so calls made while it was still running do not count
    // as late.
    host.stopped = true;
    EXPECT_EQ(host.unregistered, static_cast<int>(SimulatedAmp::models().size()));
    // With its factory unregistered, the layer can no longer create even a virtual device of a
    // known model.
    EXPECT_THROW(layer->CreateVirtualDevice("TX 6:9S"), std::exception);
    // Neither device changes nor writes reach anybody any more: what the extension would do
    // about them runs on its thread, which shutdown() has joined, so nothing can come later.
    extension->SetDeviceOnline(identifier, false);
    // The write itself still succeeds on the object; what must not follow is an event in the
    // recorder.
    EXPECT_EQ(mute->SetSetting(true), OCAModel::OcaStatusOK);
    extension->Flush();
    EXPECT_EQ(host.late, 0);
    EXPECT_TRUE(recorder->Events().empty());
}

}  // namespace
