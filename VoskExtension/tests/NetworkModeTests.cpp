/*
 * Runs the extension against emulated amplifiers on loopback and checks discovery, calls, events,
 * loss and return of devices, and the checking of the network settings. The fixture keeps one
 * io_context running on a thread of its own; the emulators, the DNS-SD responder and the device
 * server are all built on it, while the tests act from the test's thread. A test starts its
 * devices first, then the extension, since the extension's settings carry the ports the devices
 * got. As discovery and events arrive from elsewhere, results are awaited with waitFor before
 * anything is asserted about them.
 */
#include <unistd.h>

#include <thread>

#include "DnsSd/Responder.hpp"
#include "Emulator.hpp"
#include "IOcaActuators.hpp"
#include "IOcaManagers.hpp"
#include "Ocp1Device/DeviceServer.hpp"
#include "VoskTestSupport.hpp"

namespace VoskTests {
namespace {

using Common::DeviceStateCode;

// Two amplifiers of the emulator on loopback, and the extension in network mode finding them at
// their addresses (and no simulated fleet).
class NetworkMode : public VoskFixture {
  protected:
    // Each unit has two names: the emulator is addressed by identifier ("amp-a"), the device layer
    // by serial number ("SER-A"). Port 0 lets the system pick free ports, so StartNetworkMode
    // takes them from the emulator's devices.
    NetworkMode() {
        AmpEmulator::Placement placement;
        placement.firstAddress = boost::asio::ip::make_address_v4("127.0.5.1");
        placement.port = 0;
        emulator_ = std::make_unique<AmpEmulator::Emulator>(io_, AmpEmulator::parseFleet(R"({
            "devices": [{"identifier": "amp-a", "model": "TX 6:9S", "serial": "SER-A"},
                        {"identifier": "amp-b", "model": "VRA 3H99", "serial": "SER-B"}],
            "drift_ms": 0})"),
                                                            placement);
        // Started before the thread exists, so no handler of io_ runs alongside it.
        emulator_->start();
        thread_ = std::thread([this] { io_.run(); });
    }
    // The emulator is stopped while the thread still serves io_. The join must come before the
    // members go: destroying a joinable std::thread ends the process, and a running handler could
    // otherwise use an emulator already destroyed.
    ~NetworkMode() override {
        emulator_->stop();
        work_.reset();
        io_.stop();
        thread_.join();
    }
    void StartNetworkMode(int keepAliveMs = 1000) {
        nlohmann::json addresses = nlohmann::json::array();
        for (const auto& device : emulator_->devices()) {
            addresses.push_back(device.endpoint.address().to_string() + ":" +
                                std::to_string(device.endpoint.port()));
        }
        // Braces of pairs whose first element is a text become a JSON object, so {{"devices",
        // ...}} is an object with one member and not an array.
        Start(nlohmann::json{{"simulation", {{"devices", nlohmann::json::array()}}},
                             {"ocp1",
                              {{"addresses", addresses},
                               {"rescan_ms", 100},
                               {"call_timeout_ms", 1000},
                               {"keepalive_ms", keepAliveMs}}}}
                  .dump());
    }

    // Declared first and so destroyed last: the emulators below hold on to it.
    boost::asio::io_context io_;
    // Keeps io_.run() from returning whenever no handler is pending; without it the thread could
    // end in the middle of a test.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
        boost::asio::make_work_guard(io_);
    std::unique_ptr<AmpEmulator::Emulator> emulator_;
    // Another emulator of a test, gone with the io_context's thread.
    std::unique_ptr<AmpEmulator::Emulator> extra_;
    std::thread thread_;
};

// Compares the object found by role with the one found by number: both lookups have to give the
// very same object.
TEST_F(NetworkMode, FindsTheAmplifiersAsDevicesOfTheirModelsServedFromTheDevice) {
    StartNetworkMode();
    ASSERT_TRUE(waitFor([&] {
        return State("SER-A") == DeviceStateCode::InSync &&
               State("SER-B") == DeviceStateCode::InSync;
    }));
    EXPECT_EQ(Unmanaged().size(), 2u);
    EXPECT_EQ(Active("SER-B")->TypeId(), "VRA 3H99");
    // The instance's objects are the device's, not the local model's.
    const auto mute = Object<OCAModel::IOcaBooleanActuator>("SER-A", "Dev.Channels.0.Mute");
    ASSERT_TRUE(mute);
    const auto local =
        Active("SER-A")->GetObject(OCAModel::OcaObjectIdentification(mute->GetObjectNumber(), {}));
    EXPECT_EQ(local.lock(), mute);
    EXPECT_EQ(emulator_->devices().size(), 2u);
}

// Covers both directions: a set call that has to reach the unit, then a change made at the unit
// that has to come back to a subscriber.
TEST_F(NetworkMode, WritesReachTheDeviceAndItsOwnChangesArriveAsEvents) {
    StartNetworkMode();
    ASSERT_TRUE(waitFor([&] { return State("SER-A") == DeviceStateCode::InSync; }));
    const auto gain = Object<OCAModel::IOcaGain>("SER-A", "Dev.Channels.0.Attenuation");
    ASSERT_EQ(gain->SetGain(-18.0f), OCAModel::OcaStatusOK);
    // The device has it: its stored settings, read from the device, say so.
    const auto stored = nlohmann::json::parse(Common::textFromBytes(Active("SER-A")->Store()));
    // Compared exactly, which works because -18 has an exact float representation.
    EXPECT_EQ(stored["settings"]["Dev.Channels.0.Attenuation"], -18.0);

    const auto recorder = std::make_shared<EventRecorder>();
    const auto mute = Object<OCAModel::IOcaBooleanActuator>("SER-A", "Dev.Channels.1.Mute");
    // Subscribed before the change is made; a later subscription could miss the event.
    Subscribe("SER-A", mute->GetObjectNumber(), recorder);
    ASSERT_TRUE(emulator_->changeSetting("amp-a", "Dev.Channels.1.Mute", true));
    ASSERT_TRUE(waitFor([&] { return !recorder->Values<bool>(mute->GetObjectNumber()).empty(); }));
    // The whole list is compared, so a repeated event or an extra report of the earlier value
    // would fail as well.
    EXPECT_EQ(recorder->Values<bool>(mute->GetObjectNumber()), std::vector<bool>{true});
}

// Only SER-B is managed before both units vanish, so one run shows both outcomes: SER-A is dropped
// from the layer, SER-B remains there as offline.
TEST_F(NetworkMode, DevicesThatLeaveGoAsSimulatedUnitsDoAndComeBack) {
    StartNetworkMode();
    ASSERT_TRUE(waitFor([&] {
        return State("SER-A") == DeviceStateCode::InSync &&
               State("SER-B") == DeviceStateCode::InSync;
    }));
    layer->ManageDevice(Id("SER-B"));
    // An unmanaged device leaves the device layer, a managed one stays offline; the other is
    // not affected.
    ASSERT_TRUE(emulator_->setPresent("amp-a", false));
    ASSERT_TRUE(emulator_->setPresent("amp-b", false));
    EXPECT_TRUE(waitFor([&] { return layer->FindDevice(Id("SER-A")).expired(); }));
    EXPECT_TRUE(waitFor([&] { return State("SER-B") == DeviceStateCode::Offline; }));
    ASSERT_TRUE(emulator_->setPresent("amp-a", true));
    ASSERT_TRUE(emulator_->setPresent("amp-b", true));
    EXPECT_TRUE(waitFor([&] {
        // The check for presence comes first, so the state is asked only once the layer has the
        // device again.
        return !layer->FindDevice(Id("SER-A")).expired() &&
               State("SER-A") == DeviceStateCode::InSync;
    }));
    EXPECT_TRUE(waitFor([&] { return State("SER-B") == DeviceStateCode::InSync; }))
        << static_cast<int>(State("SER-B"));
    // A write has to succeed too: the state alone would not show that the returned device answers
    // calls.
    EXPECT_EQ(
        Object<OCAModel::IOcaBooleanActuator>("SER-A", "Dev.Channels.0.Mute")->SetSetting(true),
        OCAModel::OcaStatusOK);
}

TEST_F(NetworkMode, AManagedDeviceThatComesBackWithOtherSettingsIsOutOfSync) {
    StartNetworkMode();
    ASSERT_TRUE(waitFor([&] { return State("SER-B") == DeviceStateCode::InSync; }));
    // Managed so that the layer keeps the device while it is away and has something to compare it
    // with on return.
    layer->ManageDevice(Id("SER-B"));
    ASSERT_TRUE(emulator_->setPresent("amp-b", false));
    // The change below must happen with the connection already seen as lost; otherwise it could
    // arrive as an ordinary event and leave the device in sync.
    ASSERT_TRUE(waitFor([&] { return State("SER-B") == DeviceStateCode::Offline; }));
    // Changed at the unit while it was away.
    ASSERT_TRUE(emulator_->changeSetting("amp-b", "Dev.Channels.0.Mute", true));
    ASSERT_TRUE(emulator_->setPresent("amp-b", true));
    EXPECT_TRUE(waitFor([&] { return State("SER-B") == DeviceStateCode::OutOfSync; }));
}

// Takes amp-a through three faults while amp-b gets twenty changes in four groups of five, one
// group before the first fault and one after each.
TEST_F(NetworkMode, FaultsOfOneDeviceCostTheOthersNoEvent) {
    StartNetworkMode();
    ASSERT_TRUE(waitFor([&] {
        return State("SER-A") == DeviceStateCode::InSync &&
               State("SER-B") == DeviceStateCode::InSync;
    }));
    const auto recorder = std::make_shared<EventRecorder>();
    const auto gain = Object<OCAModel::IOcaGain>("SER-B", "Dev.Channels.0.Attenuation");
    Subscribe("SER-B", gain->GetObjectNumber(), recorder);
    // Malformed data, then silence, then slowness from the first device while the second one's
    // changes keep coming.
    std::vector<float> expected;
    // Step 0 gives -1, step 19 gives -20. The values are distinct and exact as floats, so
    // comparing the lists reveals a lost, repeated or reordered event. An ASSERT in a lambda
    // leaves only the lambda, not the test.
    const auto change = [&](int step) {
        const float value = -1.0f - static_cast<float>(step);
        ASSERT_TRUE(emulator_->changeSetting("amp-b", "Dev.Channels.0.Attenuation", value));
        expected.push_back(value);
    };
    // Taken before the fault, so that the wait below can tell a new instance from this one.
    const auto before = Active("SER-A");
    for (int step = 0; step < 5; ++step) change(step);
    ASSERT_TRUE(emulator_->sendGarbage("amp-a"));
    // Dropped for it (an unmanaged device leaves) and found again: another instance drives it.
    ASSERT_TRUE(waitFor([&] { return Active("SER-A") != before; }));
    for (int step = 5; step < 10; ++step) change(step);
    ASSERT_TRUE(emulator_->setSilent("amp-a", true));
    for (int step = 10; step < 15; ++step) change(step);
    // Set before the silence is lifted, so that amp-a goes straight from silent to slow. 300 ms
    // stays under the call timeout of 1000 ms that StartNetworkMode sets.
    ASSERT_TRUE(emulator_->setResponseDelay("amp-a", std::chrono::milliseconds(300)));
    ASSERT_TRUE(emulator_->setSilent("amp-a", false));
    for (int step = 15; step < 20; ++step) change(step);
    // Waits for all twenty values in order; on failure the number received is printed.
    EXPECT_TRUE(waitFor([&] {
        return recorder->Values<float>(gain->GetObjectNumber()) == expected;
    })) << recorder->Values<float>(gain->GetObjectNumber()).size();
    // With the last fault removed, the first device has to recover by itself.
    emulator_->setResponseDelay("amp-a", std::chrono::milliseconds(0));
    EXPECT_TRUE(waitFor([&] {
        return !layer->FindDevice(Id("SER-A")).expired() &&
               State("SER-A") == DeviceStateCode::InSync;
    }));
}

TEST_F(NetworkMode, RecallingSettingsToASilentDeviceWaitsForOneCallOnly) {
    // The connection outlasts the silence, so every call would wait its whole time.
    StartNetworkMode(60000);
    ASSERT_TRUE(waitFor([&] { return State("SER-A") == DeviceStateCode::InSync; }));
    const auto instance = Active("SER-A");
    auto block = nlohmann::json::parse(Common::textFromBytes(instance->Store()));
    // Flips the booleans so that the recalled block differs from what the device has in many
    // settings. The binding refers into the block, so assigning to value changes what is dumped
    // below.
    for (auto& [role, value] : block["settings"].items()) {
        if (value.is_boolean()) value = !value.get<bool>();
    }
    ASSERT_TRUE(emulator_->setSilent("amp-a", true));
    // Every setting waiting its call time (1 s) would take far beyond the wait below.
    std::atomic<bool> done{false};
    // Recall blocks its caller, so it runs on a thread of its own and the test can bound its time.
    // The flag is atomic because two threads use it.
    std::thread recall([&] {
        instance->Recall(Common::bytesFromText(block.dump()));
        done = true;
    });
    // EXPECT and not ASSERT: returning here would destroy a thread not yet joined and end the
    // process.
    EXPECT_TRUE(waitFor([&] { return done.load(); }));
    recall.join();
    emulator_->setSilent("amp-a", false);
}

// The settings carry no addresses, so the advertisement is the only way to this unit. Where the
// responder cannot start, the test is skipped with its reason.
TEST_F(NetworkMode, DevicesAdvertisedOverDnsSdAreFoundWithoutAddresses) {
    DnsSd::Responder responder(io_);
    std::string whyNot;
    if (!responder.start(whyNot)) GTEST_SKIP() << whyNot;
    // Serial numbers of this run only: other processes may advertise amplifiers too.
    const std::string suffix = std::to_string(::getpid());
    AmpEmulator::Placement placement;
    placement.firstAddress = boost::asio::ip::make_address_v4("127.0.5.20");
    placement.port = 0;
    extra_ = std::make_unique<AmpEmulator::Emulator>(
        io_,
        AmpEmulator::parseFleet(R"({"devices": [{"identifier": "dns-)" + suffix +
                                R"(", "model": "TX 6:9S", "serial": "SER-DNS-)" + suffix +
                                R"("}], "drift_ms": 0})"),
        placement, &responder);
    extra_->start();
    Start(nlohmann::json{{"simulation", {{"devices", nlohmann::json::array()}}},
                         {"ocp1", {{"dns_sd", true}, {"rescan_ms", 200}}}}
              .dump());
    EXPECT_TRUE(waitFor([&] { return State("SER-DNS-" + suffix) == DeviceStateCode::InSync; }));
    // The order matters: the extension lets go of the unit first, then the emulator stops, and
    // last the responder it was given, which is a local of this test.
    extension->shutdown();
    extra_->stop();
    responder.stop();
}

// The device manager of another tree, reporting another maker's model.
class OtherModelManager : public OCAModel::IOcaDeviceManager {
  public:
    // The base is initialized before inner_, so it still reads the class from the parameter; the
    // move comes after.
    explicit OtherModelManager(std::shared_ptr<OCAModel::IOcaDeviceManager> inner)
        : IOcaDeviceManager(inner->GetClassID(), inner->GetClassVersion()),
          inner_(std::move(inner)) {}
    // Calls are passed on to the wrapped manager, except those for the model description and the
    // serial number.
    OCAModel::OcaONo GetObjectNumber() override { return inner_->GetObjectNumber(); }
    OCAModel::OcaStatus GetLockable(bool& v) override { return inner_->GetLockable(v); }
    OCAModel::OcaStatus Lock() override { return inner_->Lock(); }
    OCAModel::OcaStatus Unlock() override { return inner_->Unlock(); }
    OCAModel::OcaStatus GetRole(std::string& v) override { return inner_->GetRole(v); }
    OCAModel::OcaStatus GetDeviceName(std::string& v) override { return inner_->GetDeviceName(v); }
    OCAModel::OcaStatus GetManagers(std::vector<OCAModel::OcaManagerDescriptor>& v) override {
        return inner_->GetManagers(v);
    }
    OCAModel::OcaStatus GetModelDescription(OCAModel::OcaModelDescription& v) override {
        v = {"Another Maker", "Mystery 1", "2.0"};
        return OCAModel::OcaStatusOK;
    }
    // The serial number under which the test looks the device up in the layer.
    OCAModel::OcaStatus GetSerialNumber(std::string& v) override {
        v = "SER-X";
        return OCAModel::OcaStatusOK;
    }
    OCAModel::OcaStatus SetDeviceName(const std::string& v) override {
        return inner_->SetDeviceName(v);
    }

  private:
    std::shared_ptr<OCAModel::IOcaDeviceManager> inner_;
};

// A tree like an amplifier's whose device manager names a model of another maker.
class OtherModelDevice : public OCAModel::IOcaDevice {
  public:
    // The manager is built from inner_, not from the parameter, which has been moved from by then.
    // This needs inner_ to be declared before manager_.
    explicit OtherModelDevice(std::shared_ptr<SimulatedAmp::AmplifierInstance> inner)
        : inner_(std::move(inner)),
          manager_(std::make_shared<OtherModelManager>(
              std::dynamic_pointer_cast<OCAModel::IOcaDeviceManager>(
                  inner_->GetObject(OCAModel::OcaObjectIdentification(1, {})).lock()))) {}
    // Replaces object 1, the device manager, and leaves the other numbers to the amplifier. The
    // result is a weak pointer, so manager_ has to keep the replacement alive.
    std::weak_ptr<OCAModel::IOcaRoot> GetObject(OCAModel::OcaObjectIdentification id) override {
        if (id.ONo == 1) return manager_;
        return inner_->GetObject(id);
    }

  private:
    std::shared_ptr<SimulatedAmp::AmplifierInstance> inner_;
    std::shared_ptr<OtherModelManager> manager_;
};

TEST_F(NetworkMode, ADeviceOfAnUnknownModelIsServedWithTheTreeItReports) {
    auto scheduler = std::make_shared<SimulatedAmp::Scheduler>();
    auto amplifier =
        SimulatedAmp::AmplifierInstance::Create(*SimulatedAmp::findModel("TX 6:9S"), scheduler,
                                                std::make_shared<SimulatedAmp::SimulationKnobs>());
    auto server = std::make_shared<Ocp1Device::DeviceServer>(
        io_, std::make_shared<OtherModelDevice>(amplifier),
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.5.9"), 0));
    // Has to precede Start, whose settings contain the port the server got.
    server->start();
    Start(
        nlohmann::json{{"simulation", {{"devices", nlohmann::json::array()}}},
                       {"ocp1",
                        {{"addresses", {"127.0.5.9:" + std::to_string(server->endpoint().port())}},
                         {"rescan_ms", 100}}}}
            .dump());
    ASSERT_TRUE(waitFor([&] { return State("SER-X") == DeviceStateCode::InSync; }));
    auto device = layer->GetDevice(Id("SER-X"));
    std::shared_ptr<Common::IDeviceInstance> instance;
    {
        // The instance is copied under the device's lock, which is released before the calls
        // below.
        std::lock_guard lock(*device->GetLock());
        instance = device->GetActiveInstance().instance;
    }
    // Every object of the tree, among them the mute the amplifier has at 10011.
    const auto mute = std::dynamic_pointer_cast<OCAModel::IOcaBooleanActuator>(
        instance->GetObject(OCAModel::OcaObjectIdentification(10011, {})).lock());
    ASSERT_TRUE(mute);
    EXPECT_EQ(mute->SetSetting(true), OCAModel::OcaStatusOK);
    bool value = false;
    // Read from the amplifier behind the server and not through the extension, which shows that
    // the write crossed the connection.
    std::dynamic_pointer_cast<OCAModel::IOcaBooleanActuator>(
        amplifier->FindByRole("Dev.Channels.0.Mute"))
        ->GetSetting(value);
    EXPECT_TRUE(value);
    // Stored as a device of that model and recalled as one.
    const auto block = instance->Store();
    const auto stored = nlohmann::json::parse(Common::textFromBytes(block));
    // The type is made from the reported model name without the maker: "Mystery 1" gives "AES70:
    // Mystery 1".
    EXPECT_EQ(stored["type"], "AES70: Mystery 1");
    EXPECT_EQ(stored["identifier"], "SER-X");
    // The client side is shut down before the server it is connected to.
    extension->shutdown();
    server->stop();
    scheduler->Flush();
}

// Needs no device and so no fixture: the settings are only recalled and stored.
TEST(NetworkSettings, AreCheckedAndStoredBackAsGiven) {
    VoskExtension::VoskExtension extension;
    const nlohmann::json ocp1 = {
        {"addresses", {"127.0.0.1:65000"}}, {"dns_sd", false}, {"call_timeout_ms", 750}};
    extension.recall(Common::bytesFromText(nlohmann::json{{"ocp1", ocp1}}.dump()));
    // The whole section is compared, so a default added on storing, such as a rescan_ms that was
    // not given, would fail.
    EXPECT_EQ(nlohmann::json::parse(Common::textFromBytes(extension.store()))["ocp1"], ocp1);
    // In turn: a section that is no object, an address without a port, a port above 65535, a text
    // for a boolean, and an interval of zero.
    for (const char* bad : {R"({"ocp1": []})", R"({"ocp1": {"addresses": ["no-port"]}})",
                            R"({"ocp1": {"addresses": ["host:70000"]}})",
                            R"({"ocp1": {"dns_sd": "yes"}})", R"({"ocp1": {"rescan_ms": 0}})"}) {
        EXPECT_THROW(extension.recall(Common::bytesFromText(bad)), Common::ExtensionException)
            << bad;
    }
    extension.shutdown();
}

}  // namespace
}  // namespace VoskTests
