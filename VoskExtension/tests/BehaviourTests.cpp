/*
 * Runs simulated amplifiers through a real device layer and checks what a client would see:
 * events, job positions, stored blocks, sync states and drifting temperatures. The fixtures bring
 * up an extension from JSON settings, or recall device blocks into a fresh layer on an offline
 * network. Work finishes on other threads, so tests poll with waitFor and, where the exact outcome
 * counts, call Flush before comparing. Device instances are mostly reached while holding the lock
 * of their device. Teardown order matters where a test loads a second extension or layer itself.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "VoskTestSupport.hpp"

namespace {

using namespace VoskTests;
using Common::DeviceStateCode;

// Provides two units on a local network: "amp" completes its jobs, while "bad" has fail_jobs set.
// The short job and reset times keep the polling brief, and a drift interval of 0 keeps
// temperatures still.
class VoskThroughDeviceLayer : public VoskFixture {
  protected:
    void SetUp() override {
        Start(R"({"network":"127.0.0.1","simulation":{"job_step_ms":5,"soft_reset_ms":20,)"
              R"("drift_ms":0,"devices":[{"identifier":"amp","model":"VRA 7H99"},)"
              R"({"identifier":"bad","model":"VRA 3H99","fail_jobs":true}]}})");
        // Both units must have been reported before their states are asked for by name; the second
        // wait then makes sure a test starts from settled devices.
        ASSERT_TRUE(waitFor([&] { return Unmanaged().size() == 2; }));
        ASSERT_TRUE(waitFor([&] {
            return State("amp") == DeviceStateCode::InSync &&
                   State("bad") == DeviceStateCode::InSync;
        }));
    }
};

TEST_F(VoskThroughDeviceLayer, WritesComeBackAsEventsOnTheExtensionsThread) {
    auto mute = Object<OCAModel::IOcaBooleanActuator>("amp", "Dev.Channels.2.Mute");
    auto gain = Object<OCAModel::IOcaGain>("amp", "Dev.Channels.2.Attenuation");
    auto recorder = std::make_shared<EventRecorder>();
    Subscribe("amp", mute->GetObjectNumber(), recorder);
    Subscribe("amp", gain->GetObjectNumber(), recorder);
    {
        // Holding the device lock over the whole group of writes keeps other users of that lock
        // from getting in between them.
        auto device = layer->GetDevice(Id("amp"));
        std::lock_guard lock(*device->GetLock());
        EXPECT_EQ(mute->SetSetting(true), OCAModel::OcaStatusOK);
        EXPECT_EQ(gain->SetGain(-6.0f), OCAModel::OcaStatusOK);
        EXPECT_EQ(gain->SetGain(-6.0f), OCAModel::OcaStatusOK);  // unchanged: no event
        EXPECT_NE(gain->SetGain(3.0f), OCAModel::OcaStatusOK);   // refused: no event
    }
    // The wait ends at the second event, so on its own it would miss a surplus one. Flushing first
    // and then demanding exactly two shows that neither the repeated nor the refused gain produced
    // an event.
    ASSERT_TRUE(waitFor([&] { return recorder->Events().size() >= 2; }));
    extension->Flush();
    const auto events = recorder->Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(recorder->Values<bool>(mute->GetObjectNumber()), std::vector<bool>{true});
    EXPECT_EQ(recorder->Values<float>(gain->GetObjectNumber()), std::vector<float>{-6.0f});
    for (const auto& event : events) {
        EXPECT_EQ(event.device, Id("amp"));
        // This proves only that delivery did not happen on the test's own thread, which is where
        // the setters were called.
        EXPECT_NE(event.thread, std::this_thread::get_id());
        EXPECT_EQ(event.property.PropertyIndex, 1);
    }
}

TEST_F(VoskThroughDeviceLayer, SoftResetIsReportedBackFalse) {
    auto reset = Object<OCAModel::IOcaBooleanActuator>("amp", "Dev.Reset.Soft");
    auto recorder = std::make_shared<EventRecorder>();
    Subscribe("amp", reset->GetObjectNumber(), recorder);
    ASSERT_EQ(reset->SetSetting(true), OCAModel::OcaStatusOK);
    // The whole history is compared, so the true written by the client has to be followed by
    // exactly one false. A missing or additional event lets the wait run out.
    EXPECT_TRUE(waitFor([&] {
        return recorder->Values<bool>(reset->GetObjectNumber()) == std::vector<bool>{true, false};
    }));
    // Starts as true so that a getter which leaves its argument untouched fails the check.
    bool value = true;
    reset->GetSetting(value);
    EXPECT_FALSE(value);
}

struct JobCase {
    std::string device;
    std::string role;
    // The complete sequence of position events expected after position 1 is set, including that
    // first 1 and the final resting position.
    std::vector<std::uint16_t> positions;
};

TEST_F(VoskThroughDeviceLayer, JobsStepThroughTheirPositions) {
    // Both kinds of job pass through 1 to 4 and differ only at the end: on "amp" they return to 0,
    // on "bad" they stop at 5. Different channels are used to show that jobs are not tied to one
    // of them.
    const std::vector<JobCase> cases{
        {"amp", "Dev.Channels.1.ToneGuard.Calibration", {1, 2, 3, 4, 0}},
        {"amp", "Dev.Channels.4.ImpedanceSweep.Measurement", {1, 2, 3, 4, 0}},
        {"bad", "Dev.Channels.0.ToneGuard.Calibration", {1, 2, 3, 4, 5}},
        {"bad", "Dev.Channels.0.ImpedanceSweep.Measurement", {1, 2, 3, 4, 5}}};
    for (const auto& job : cases) {
        SCOPED_TRACE(job.device + " " + job.role);
        auto jobSwitch = Object<OCAModel::IOcaSwitch>(job.device, job.role);
        // A new recorder for each case keeps the positions of one job out of the next job's
        // sequence.
        auto recorder = std::make_shared<EventRecorder>();
        Subscribe(job.device, jobSwitch->GetObjectNumber(), recorder);
        std::uint16_t start = 1;
        bool enabled = false;
        ASSERT_EQ(jobSwitch->GetPositionEnabled(start, enabled), OCAModel::OcaStatusOK);
        EXPECT_TRUE(enabled);
        ASSERT_EQ(jobSwitch->SetPosition(1), OCAModel::OcaStatusOK);
        // Waits for the number of events rather than their values, so that a wrong sequence shows
        // up as a readable difference in the comparison below. The flush lets surplus events
        // arrive before that comparison.
        EXPECT_TRUE(waitFor([&] {
            return recorder->Values<std::uint16_t>(jobSwitch->GetObjectNumber()).size() ==
                   job.positions.size();
        }));
        extension->Flush();
        EXPECT_EQ(recorder->Values<std::uint16_t>(jobSwitch->GetObjectNumber()), job.positions);
        // Position 1 must be selectable again once the job has ended, also after a failure at 5,
        // or the job could not be repeated.
        ASSERT_EQ(jobSwitch->GetPositionEnabled(start, enabled), OCAModel::OcaStatusOK);
        EXPECT_TRUE(enabled);
    }
}

TEST_F(VoskThroughDeviceLayer, FinishedSweepLeavesAValidCurveAndCalibrationItsTime) {
    auto sweep = Object<OCAModel::IOcaSwitch>("amp", "Dev.Channels.5.ImpedanceSweep.Measurement");
    auto data = Object<OCAModel::IOcaVoskImpedanceSweepDataSensor>(
        "amp", "Dev.Channels.5.ImpedanceSweep.Data");
    // Starts with a state that neither check expects, so both Unknown and Valid must really have
    // been written by the sensor.
    auto state = OCAModel::OcaSensorReadingState::Error;
    data->GetReadingState(state);
    EXPECT_EQ(state, OCAModel::OcaSensorReadingState::Unknown);
    ASSERT_EQ(sweep->SetPosition(1), OCAModel::OcaStatusOK);
    ASSERT_TRUE(waitFor([&] {
        // 9 is not a position the jobs reach, so a read that fills in nothing is not mistaken for
        // the finished position 0.
        std::uint16_t position = 9, min = 0, max = 0;
        sweep->GetPosition(position, min, max);
        return position == 0;
    }));
    data->GetReadingState(state);
    EXPECT_EQ(state, OCAModel::OcaSensorReadingState::Valid);
    std::vector<float> resistances, phases, frequencies;
    ASSERT_EQ(data->GetReading(resistances, phases, frequencies), OCAModel::OcaStatusOK);
    // The three lists belong together by index: entry n of each describes the same measuring
    // point, so their lengths must agree.
    EXPECT_EQ(resistances.size(), 148u);
    EXPECT_EQ(phases.size(), 148u);
    ASSERT_EQ(frequencies.size(), 148u);
    // is_sorted accepts equal neighbours, so this checks that frequencies never fall, not that
    // each one is distinct.
    EXPECT_TRUE(std::is_sorted(frequencies.begin(), frequencies.end()));

    auto calibration = Object<OCAModel::IOcaSwitch>("amp", "Dev.Channels.5.ToneGuard.Calibration");
    auto last =
        Object<OCAModel::IOcaUint64Sensor>("amp", "Dev.Channels.5.ToneGuard.LastCalibrationTime");
    ASSERT_EQ(calibration->SetPosition(1), OCAModel::OcaStatusOK);
    EXPECT_TRUE(waitFor([&] {
        // Resetting value to 0 on each poll means that only a time actually delivered by the
        // sensor can end the wait.
        std::uint64_t value = 0, min = 0, max = 0;
        last->GetReading(value, min, max);
        return value > 0;
    }));
}

// Takes the stored block of a running instance, recalls it into another layer through a second
// extension, and expects the same model and the same bytes when it is stored again.
TEST_F(VoskThroughDeviceLayer, InstanceStoreBlocksRecallIntoNewDevices) {
    auto label = Object<OCAModel::IOcaStringActuator>("amp", "Dev.Channels.6.Label");
    label->SetSetting("Front fill");
    Common::Bytes block;
    {
        auto device = layer->GetDevice(Id("amp"));
        std::lock_guard lock(*device->GetLock());
        block = device->GetActiveInstance().instance->Store();
    }
    // A fresh device layer, as after a project recall.
    extension->shutdown();
    // Declared before the layer that is constructed with it, so it is also destroyed after this
    // function's reference to that layer.
    Common::ZeltoSubscriptionManager otherSubscriptions{nullptr};
    auto other = std::make_shared<DeviceLayer::DeviceLayerImpl>(otherSubscriptions);
    auto second = VoskExtension::VoskExtension::Instance();
    {
        auto lock = other->AcquireInitializationLock();
        // With the network offline there is no unit to discover, so the device found below can
        // only come from the recalled block. The settings are recalled before the devices, both
        // under the layer's initialization lock.
        second->recall(Common::bytesFromText(R"({"network":"offline"})"));
        second->recallDevices(*other, {block});
    }
    auto device = other->GetDevice(Id("amp"));
    EXPECT_EQ(device->GetTypeID(), "VRA 7H99");
    {
        std::lock_guard lock(*device->GetLock());
        auto instance = device->GetActiveInstance().instance;
        // Comparing stored bytes covers whatever Store writes, not just the label that was changed
        // above.
        EXPECT_EQ(instance->Store(), block);
    }
    second->shutdown();
}

// Builds a block in the legacy layout: a four-byte offset, a JSON header, then the frame itself.
// The header gives the frame's length as decimal text, so a frame of "{}" has a data_size of "2".
Common::Bytes legacyBlock(const std::string& type, const std::string& uniqueId,
                          const std::string& frame) {
    const std::string header = nlohmann::json{
        {"data_size", std::to_string(frame.size())},
        {"format", "BREM_LEGACY_JSON"},
        {"frame_id", 7},
        {"type_id", type},
        {"unique_id", uniqueId},
        {"version", "0"}}.dump();
    // The offset points at the frame and counts its own four bytes: a header of 296 bytes gives
    // 300.
    const std::uint32_t offset = static_cast<std::uint32_t>(4 + header.size());
    // Least significant byte first, whatever the host's byte order: 300 is written as 44, 1, 0, 0.
    Common::Bytes bytes{static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                        static_cast<std::uint8_t>(offset >> 16),
                        static_cast<std::uint8_t>(offset >> 24)};
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    return bytes;
}

// A fresh device layer and extension on an offline network, as a project recall has them.
class VoskLegacy : public ::testing::Test {
  protected:
    void TearDown() override { extension->shutdown(); }

    // Recalls one device block during initialisation, as a project recall does.
    void RecallDevice(const Common::Bytes& block) {
        // The lock covers both recalls and is released on return, so tests look up their devices
        // after initialization has ended.
        auto lock = layer->AcquireInitializationLock();
        extension->recall(Common::bytesFromText(R"({"network":"offline"})"));
        extension->recallDevices(*layer, {block});
    }

    // Member order matters: the layer is built from the subscriptions, so they must be constructed
    // first and destroyed last.
    Common::ZeltoSubscriptionManager subscriptions{nullptr};
    std::shared_ptr<DeviceLayer::DeviceLayerImpl> layer =
        std::make_shared<DeviceLayer::DeviceLayerImpl>(subscriptions);
    std::shared_ptr<Common::IExtension> extension = VoskExtension::VoskExtension::Instance();
};

// The header's type and unique id become the device's type and identifier. Channel values are text
// in the legacy frame and must arrive typed: "true" as a boolean and "-9.5" as a number.
TEST_F(VoskLegacy, LegacyBlocksCarryNameAndChannelSettingsOver) {
    RecallDevice(legacyBlock("TX 6:9S", "legacy-17",
                             R"({"name":"Old rack","channels":[{"name":"L","mute":"true",)"
                             R"("attenuation":"-9.5"},{"name":"R","mute":"false"}]})"));
    auto device = layer->GetDevice(Common::deviceIdFromText("legacy-17"));
    EXPECT_EQ(device->GetTypeID(), "TX 6:9S");
    std::lock_guard lock(*device->GetLock());
    auto instance = std::dynamic_pointer_cast<SimulatedAmp::AmplifierInstance>(
        device->GetActiveInstance().instance);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetDeviceIdentifier(), "legacy-17");
    auto settings = instance->Settings();
    EXPECT_EQ(settings.at("Dev.Channels.0.Label"), "L");
    EXPECT_EQ(settings.at("Dev.Channels.0.Mute"), true);
    EXPECT_EQ(settings.at("Dev.Channels.0.Attenuation"), -9.5);
    EXPECT_EQ(settings.at("Dev.Channels.1.Label"), "R");
    // The second channel has no attenuation in the frame, so it is expected at 0.0.
    EXPECT_EQ(settings.at("Dev.Channels.1.Attenuation"), 0.0);
    std::string name;
    // The amplifier's name is not looked up among the channel settings but read from the device
    // manager object.
    std::dynamic_pointer_cast<OCAModel::IOcaDeviceManager>(instance->GetObject({1, {}}).lock())
        ->GetDeviceName(name);
    EXPECT_EQ(name, "Old rack");
}

TEST_F(VoskLegacy, CalibrationTimesInSecondsReachTheToneGuardSensors) {
    RecallDevice(legacyBlock("VRA 7H99", "legacy-tg",
                             R"({"channels":[{"last_calibrated":"1700000000"},)"
                             R"({"last_calibrated":""},{"last_calibrated":"12:30"},)"
                             R"({"last_calibrated":"99999999999999999999999"}]})"));
    auto device = layer->GetDevice(Common::deviceIdFromText("legacy-tg"));
    std::lock_guard lock(*device->GetLock());
    auto instance = std::dynamic_pointer_cast<SimulatedAmp::AmplifierInstance>(
        device->GetActiveInstance().instance);
    ASSERT_NE(instance, nullptr);
    // Indexed by channel. Only the first text is a plain number of seconds that fits into 64 bits;
    // the empty text, the clock time and the number with too many digits each have to end as 0.
    const std::vector<std::uint64_t> expected{1700000000, 0, 0, 0};
    for (std::size_t n = 0; n < expected.size(); ++n) {
        auto sensor = std::dynamic_pointer_cast<OCAModel::IOcaUint64Sensor>(instance->FindByRole(
            "Dev.Channels." + std::to_string(n) + ".ToneGuard.LastCalibrationTime"));
        ASSERT_NE(sensor, nullptr);
        // Starts at 1 because 0 is an expected result: a sensor that wrote nothing would otherwise
        // pass for three of the channels.
        std::uint64_t value = 1, min = 0, max = 0;
        sensor->GetReading(value, min, max);
        EXPECT_EQ(value, expected[n]) << "channel " << n;
    }
}

// The units belong to the network, not to the extension object: an extension loaded anew (as
// a project recall does) finds them with the settings they kept.
TEST(VoskNetwork, UnitsKeepTheirSettingsAcrossExtensionLoads) {
    const std::string settings = R"({"network":"127.0.0.1","simulation":{"drift_ms":0,"devices":[)"
                                 R"({"identifier":"kept-amp","model":"VRA 7H99"}]}})";
    Common::ZeltoSubscriptionManager subscriptions{nullptr};
    // Loads an extension into a new layer and waits for the unit to be in sync. The layer goes out
    // through the parameter, so the caller keeps it and decides when it is disposed of; the
    // extension and device are returned.
    auto bringUp = [&](std::shared_ptr<DeviceLayer::DeviceLayerImpl>& layer) {
        layer = std::make_shared<DeviceLayer::DeviceLayerImpl>(subscriptions);
        auto extension = VoskExtension::VoskExtension::Instance();
        {
            auto lock = layer->AcquireInitializationLock();
            extension->recall(Common::bytesFromText(settings));
            extension->recallDevices(*layer, {});
        }
        std::shared_ptr<Common::IDevice> device;
        // GetDevice may throw while the unit has not been reported yet, so an exception counts as
        // "not yet" and polling goes on. A failed wait does not leave the test from inside this
        // lambda, hence the null checks on the returned device.
        EXPECT_TRUE(waitFor([&] {
            try {
                device = layer->GetDevice(Common::deviceIdFromText("kept-amp"));
                return device->GetState() == DeviceStateCode::InSync;
            } catch (const std::exception&) {
                return false;
            }
        }));
        return std::make_pair(extension, device);
    };
    // Looks the object up afresh from the device's active instance. The lock covers only the
    // lookup; it is already released when the caller uses the result.
    auto mute = [](const std::shared_ptr<Common::IDevice>& device) {
        std::lock_guard lock(*device->GetLock());
        auto instance = std::dynamic_pointer_cast<SimulatedAmp::AmplifierInstance>(
            device->GetActiveInstance().instance);
        return std::dynamic_pointer_cast<OCAModel::IOcaBooleanActuator>(
            instance->FindByRole("Dev.Channels.4.Mute"));
    };

    std::shared_ptr<DeviceLayer::DeviceLayerImpl> firstLayer;
    auto [first, device] = bringUp(firstLayer);
    ASSERT_NE(device, nullptr);
    bool factory = false;
    ASSERT_EQ(mute(device)->GetSetting(factory), OCAModel::OcaStatusOK);
    // Writing the opposite of the value just read makes the change visible whatever the unit
    // started with.
    ASSERT_EQ(mute(device)->SetSetting(!factory), OCAModel::OcaStatusOK);
    // The service lets go of everything, then loads a new extension.
    device.reset();
    firstLayer->DisposeDevices();
    first->shutdown();
    first.reset();
    firstLayer.reset();

    std::shared_ptr<DeviceLayer::DeviceLayerImpl> secondLayer;
    auto [second, again] = bringUp(secondLayer);
    ASSERT_NE(again, nullptr);
    // Starts from the old value, so the check passes only if the second load really reads the
    // changed one.
    bool kept = factory;
    ASSERT_EQ(mute(again)->GetSetting(kept), OCAModel::OcaStatusOK);
    EXPECT_EQ(kept, !factory);
    again.reset();
    secondLayer->DisposeDevices();
    second->shutdown();
}

// The first block is well formed and the second names an unknown model. Recalling them together
// must throw without reporting "fine" either, which the empty device list at the end confirms.
TEST_F(VoskLegacy, UnreadableBlocksAreRefusedBeforeAnyDeviceIsReported) {
    const std::vector<Common::Bytes> blocks{legacyBlock("TX 6:9S", "fine", "{}"),
                                            legacyBlock("TX 0", "unknown-model", "{}")};
    EXPECT_THROW(extension->recallDevices(*layer, blocks), Common::ExtensionException);
    // Text with no valid offset or header: its first four characters, read as an offset, point far
    // beyond its 7 bytes.
    EXPECT_THROW(extension->recallDevices(*layer, {Common::bytesFromText("garbage")}),
                 Common::ExtensionException);
    EXPECT_TRUE(layer->GetDeviceUUIDs().empty());
}

}  // namespace

namespace {

// A managed amplifier that leaves the network keeps the settings it had; what the project
// changes meanwhile reaches only the device's instance. Back online, the unit is compared with
// the project.
class VoskUnitBackOnline : public VoskThroughDeviceLayer {
  protected:
    // Leaves each test with a managed, offline unit whose settings still equal the project's. The
    // state is awaited again after ManageDevice, and the active instance is taken before the unit
    // goes away.
    void SetUp() override {
        VoskThroughDeviceLayer::SetUp();
        layer->ManageDevice(Id("amp"));
        ASSERT_TRUE(waitFor([&] { return State("amp") == DeviceStateCode::InSync; }));
        active = Active("amp");
        ASSERT_TRUE(extension->SetDeviceOnline("amp", false));
        ASSERT_TRUE(waitFor([&] { return State("amp") == DeviceStateCode::Offline; }));
    }

    // Writes into the device's instance, as the project does while the unit is away.
    void ChangeProject() {
        // A failed assertion here only leaves this method, not the calling test. The tests
        // therefore check afterwards that project and unit settings differ.
        auto device = layer->GetDevice(Id("amp"));
        std::lock_guard lock(*device->GetLock());
        ASSERT_EQ(
            Object<OCAModel::IOcaBooleanActuator>("amp", "Dev.Channels.1.Mute")->SetSetting(true),
            OCAModel::OcaStatusOK);
        ASSERT_EQ(Object<OCAModel::IOcaGain>("amp", "Dev.Channels.3.Attenuation")->SetGain(-12.0f),
                  OCAModel::OcaStatusOK);
    }

    // Asks for the active instance on each call, because resolving a difference may put another
    // instance in place of the one remembered in active.
    std::map<std::string, nlohmann::json> ActiveSettings() { return Active("amp")->Settings(); }

    std::shared_ptr<SimulatedAmp::AmplifierInstance> active;
};

// Coming back online must not by itself count as a difference: with nothing changed on either
// side, no resolution is needed.
TEST_F(VoskUnitBackOnline, UnchangedItIsInSyncAgain) {
    const auto before = active->Settings();
    ASSERT_TRUE(extension->SetDeviceOnline("amp", true));
    ASSERT_TRUE(waitFor([&] { return State("amp") == DeviceStateCode::InSync; }));
    EXPECT_EQ(ActiveSettings(), before);
}

TEST_F(VoskUnitBackOnline, ChangedInTheProjectItIsOutOfSyncUntilResolved) {
    // Project and unit are still equal at this point, so the active instance's settings can stand
    // for what the unit holds when it returns.
    const auto unit = active->Settings();
    ChangeProject();
    const auto project = active->Settings();
    ASSERT_NE(project, unit);
    ASSERT_TRUE(extension->SetDeviceOnline("amp", true));
    ASSERT_TRUE(waitFor([&] { return State("amp") == DeviceStateCode::OutOfSync; }));
    {
        auto device = layer->GetDevice(Id("amp"));
        std::lock_guard lock(*device->GetLock());
        // While out of sync the device holds two instances: the incoming one carries the unit's
        // settings and the active one stays the project's, as the very same object.
        auto incoming = std::dynamic_pointer_cast<SimulatedAmp::AmplifierInstance>(
            device->GetReadyIncomingInstance().instance);
        ASSERT_NE(incoming, nullptr);
        EXPECT_EQ(incoming->Settings(), unit) << "the unit comes back as it left";
        EXPECT_EQ(device->GetActiveInstance().instance, active);
    }
    // Merely detecting the difference must not change the project's settings.
    EXPECT_EQ(ActiveSettings(), project);
}

// Resolution 0 keeps the project's settings (the unit takes them over), 1 takes the unit's.
TEST_F(VoskUnitBackOnline, EitherResolutionEndsInSyncWithTheChosenSide) {
    for (const int resolution : {0, 1}) {
        SCOPED_TRACE("resolution " + std::to_string(resolution));
        // Read at the start of each round, since the first round changes what the unit holds. In
        // the second round this includes the attenuation of -12 on channel 3, and the project then
        // moves to -20.
        const auto unit = ActiveSettings();
        ChangeProject();
        // In the second round the unit already holds the first round's values: a further
        // change makes the two sides differ again.
        if (resolution == 1) {
            auto device = layer->GetDevice(Id("amp"));
            std::lock_guard lock(*device->GetLock());
            ASSERT_EQ(
                Object<OCAModel::IOcaGain>("amp", "Dev.Channels.3.Attenuation")->SetGain(-20.0f),
                OCAModel::OcaStatusOK);
        }
        const auto project = ActiveSettings();
        ASSERT_NE(project, unit);
        ASSERT_TRUE(extension->SetDeviceOnline("amp", true));
        ASSERT_TRUE(waitFor([&] { return State("amp") == DeviceStateCode::OutOfSync; }));
        layer->ResolveOutOfSync(Id("amp"),
                                static_cast<DeviceLayer::OutOfSyncResolution>(resolution));
        ASSERT_TRUE(waitFor([&] { return State("amp") == DeviceStateCode::InSync; }));
        // Round 0 therefore expects the project's values with -12, and round 1 expects the unit's
        // -12 again, not the -20 set meanwhile.
        const auto chosen = resolution == 0 ? project : unit;
        EXPECT_EQ(ActiveSettings(), chosen);
        // The hardware holds the chosen values too: away and back, nothing differs.
        ASSERT_TRUE(extension->SetDeviceOnline("amp", false));
        ASSERT_TRUE(waitFor([&] { return State("amp") == DeviceStateCode::Offline; }));
        ASSERT_TRUE(extension->SetDeviceOnline("amp", true));
        ASSERT_TRUE(waitFor([&] { return State("amp") == DeviceStateCode::InSync; }));
        EXPECT_EQ(ActiveSettings(), chosen);
        // Away again for the next round.
        ASSERT_TRUE(extension->SetDeviceOnline("amp", false));
        ASSERT_TRUE(waitFor([&] { return State("amp") == DeviceStateCode::Offline; }));
    }
}

// The temperatures drift while "drift_ms" is above zero. A zero interval stops the drift at once:
// the step that was scheduled before it comes due and changes nothing.
class VoskDrift : public VoskFixture {
  protected:
    // Every drifting reading of the amplifier: slot, power supply and the 8 channels.
    std::vector<std::uint8_t> Temperatures() {
        std::vector<std::string> roles{"Dev.Status.TempLevel", "Dev.PSU.Status.TempLevel"};
        for (int channel = 0; channel < 8; ++channel) {
            roles.push_back("Dev.Channels." + std::to_string(channel) + ".Status.TempLevel");
        }
        std::vector<std::uint8_t> readings;
        for (const auto& role : roles) {
            std::uint8_t value = 0, min = 0, max = 0;
            const auto sensor = Object<OCAModel::IOcaUint8Sensor>("drifting", role);
            // A sensor that cannot be found contributes 0 instead of being left out, which keeps
            // the positions of the other readings stable.
            if (sensor) sensor->GetReading(value, min, max);
            readings.push_back(value);
        }
        return readings;
    }
};

TEST_F(VoskDrift, AZeroIntervalCancelsTheStepAlreadyScheduled) {
    // Must match the drift_ms in the settings below, because the sleep uses it to outlast the step
    // that is already scheduled.
    constexpr auto kInterval = std::chrono::milliseconds(20);
    Start(R"({"network":"127.0.0.1","simulation":{"drift_ms":20,"devices":[)"
          R"({"identifier":"drifting","model":"VRA 7H99"}]}})");
    ASSERT_TRUE(waitFor([&] { return State("drifting") == DeviceStateCode::InSync; }));
    const auto initial = Temperatures();
    // Shows that the drift really runs; without this, the final comparison would also pass for
    // temperatures that never move.
    ASSERT_TRUE(waitFor([&] { return Temperatures() != initial; })) << "no drift";

    const auto stopped = std::chrono::steady_clock::now();
    extension->Knobs().SetDriftInterval(std::chrono::milliseconds(0));
    // A step under way ends; the one it scheduled is due within one interval from here.
    extension->Flush();
    // Taken after the flush, so changes from a step that was still running when the interval
    // became 0 are already part of the reference.
    const auto before = Temperatures();
    std::this_thread::sleep_until(stopped + kInterval);
    // The first flush may run before the now due step, the second runs after it.
    extension->Flush();
    extension->Flush();
    EXPECT_EQ(Temperatures(), before);
}

}  // namespace
