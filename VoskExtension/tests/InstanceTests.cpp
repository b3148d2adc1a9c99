/*
 * Tests amplifier instances directly, without discovery or a device layer. An instance is created
 * for a model, its objects are found by number or by role, and settings are written through them
 * and read back through getters, Settings() or Store(). The first tests use instances without
 * hardware, which keep settings of their own. The hardware tests bind instances to a
 * SimulatedDevice and show that settings then belong to the unit: they pass from one instance to
 * the next and change when another unit is bound.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Scheduler.hpp"
#include "VoskTestSupport.hpp"
#include "WorkerObject.hpp"

namespace {

using namespace VoskTests;
using SimulatedAmp::AmplifierInstance;

// The model has to be a name that findModel knows, because its result is dereferenced at once.
// Each instance gets simulation knobs of its own, while the scheduler is shared.
std::shared_ptr<AmplifierInstance> make(const std::string& model,
                                        const std::shared_ptr<SimulatedAmp::Scheduler>& s) {
    return AmplifierInstance::Create(*SimulatedAmp::findModel(model), s,
                                     std::make_shared<SimulatedAmp::SimulationKnobs>());
}

// Also false for a null pointer, so a role that does not exist and a role of another kind give the
// same answer. The checks of optional features below rely on this.
template <class T>
bool is(const std::shared_ptr<OCAModel::IOcaRoot>& object) {
    return std::dynamic_pointer_cast<T>(object) != nullptr;
}

class VoskInstance : public ::testing::Test {
  protected:
    // Made anew for each test, as the test framework builds a fresh fixture object every time.
    std::shared_ptr<SimulatedAmp::Scheduler> scheduler =
        std::make_shared<SimulatedAmp::Scheduler>();
};

TEST_F(VoskInstance, EveryModelHasTheManagersRootBlockAndRolesOfItsFeatures) {
    using Kind = std::function<bool(const std::shared_ptr<OCAModel::IOcaRoot>&)>;
    // Roles that every model must have, each paired with a check of the interface behind it.
    const std::vector<std::pair<std::string, Kind>> device{
        {"Dev.Status.Status", is<OCAModel::IOcaStringSensor>},
        {"Dev.Status.StatusReason", is<OCAModel::IOcaStringSensor>},
        {"Dev.Status.TempLevel", is<OCAModel::IOcaUint8Sensor>},
        {"Dev.PSU.Status.TempLevel", is<OCAModel::IOcaUint8Sensor>},
        {"Dev.Channels", is<OCAModel::IOcaBlock>},
        {"Dev.Selected", is<OCAModel::IOcaBooleanActuator>},
        {"Dev.Reset.Soft", is<OCAModel::IOcaBooleanActuator>}};
    // Suffixes to the role of a channel, such as "Dev.Channels.0" + ".Mute". The empty suffix
    // stands for the block of the channel itself.
    const std::vector<std::pair<std::string, Kind>> channel{
        {"", is<OCAModel::IOcaBlock>},
        {".Label", is<OCAModel::IOcaStringActuator>},
        {".ModuleName", is<OCAModel::IOcaStringSensor>},
        {".DspName", is<OCAModel::IOcaStringSensor>},
        {".Status.Status", is<OCAModel::IOcaStringSensor>},
        {".Status.LoadStatusReason", is<OCAModel::IOcaStringSensor>},
        {".Status.SignalStatus", is<OCAModel::IOcaStringSensor>},
        {".Status.TempLevel", is<OCAModel::IOcaUint8Sensor>},
        {".Mute", is<OCAModel::IOcaBooleanActuator>},
        {".AmpGain", is<OCAModel::IOcaLevelSensor>},
        {".Attenuation", is<OCAModel::IOcaGain>},
        {".PeakLimiter.Threshold", is<OCAModel::IOcaFloat32Sensor>},
        {".PeakLimiter.ActualThreshold", is<OCAModel::IOcaFloat32Sensor>},
        {".PeakLimiter.Profile", is<OCAModel::IOcaSwitch>}};
    // Suffixes that must exist exactly on the channels of models with toneGuard set, and be absent
    // on the others.
    const std::vector<std::pair<std::string, Kind>> toneGuard{
        {".ToneGuard", is<OCAModel::IOcaBlock>},
        {".ToneGuard.Enabled", is<OCAModel::IOcaBooleanActuator>},
        {".ToneGuard.LastCalibrationTime", is<OCAModel::IOcaUint64Sensor>},
        {".ToneGuard.Low.Frequency", is<OCAModel::IOcaFloat32Actuator>},
        {".ToneGuard.High.ReadImpedance", is<OCAModel::IOcaFloat32Sensor>},
        {".ToneGuard.Calibration", is<OCAModel::IOcaSwitch>},
        {".ImpedanceSweep.Measurement", is<OCAModel::IOcaSwitch>},
        {".ImpedanceSweep.Data", is<OCAModel::IOcaVoskImpedanceSweepDataSensor>}};

    for (const auto& model : SimulatedAmp::models()) {
        // Adds the model name to each failure inside the loop, which otherwise would not tell
        // which model failed.
        SCOPED_TRACE(model.name);
        auto instance = make(model.name, scheduler);
        // Object numbers that are the same for every model, with the class each must report: four
        // managers and, at 100, the root block.
        const std::vector<std::pair<OCAModel::OcaONo, OCAModel::OcaClassID>> fixed{
            {1, {1, 3, 1}}, {3, {1, 3, 3}}, {4, {1, 3, 4}}, {5, {1, 3, 5}}, {100, {1, 1, 3}}};
        for (const auto& [ono, classId] : fixed) {
            auto object = instance->GetObject({ono, {}}).lock();
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(object->GetObjectNumber(), ono);
            EXPECT_EQ(object->GetClassID(), classId);
        }
        // An unknown number is reported by an exception, not by an empty pointer.
        EXPECT_THROW(instance->GetObject({99, {}}), OCAModel::IOcaDevice::ObjectNotFoundException);
        for (const auto& [role, kind] : device)
            EXPECT_TRUE(kind(instance->FindByRole(role))) << role;
        // Comparing presence with the model's flag checks both directions: the role must exist
        // when the feature does and must be missing when it does not.
        EXPECT_EQ(instance->FindByRole("Dev.PSU.FuseLim") != nullptr, model.fuseLimiter);
        EXPECT_EQ(instance->FindByRole("Dev.Channels.PowerPool.Mode") != nullptr, model.powerPool);
        std::vector<OCAModel::OcaObjectIdentification> members;
        auto channels =
            std::dynamic_pointer_cast<OCAModel::IOcaBlock>(instance->FindByRole("Dev.Channels"));
        ASSERT_EQ(channels->GetMembers(members), OCAModel::OcaStatusOK);
        int blocks = 0;
        for (const auto& member : members) {
            std::string role;
            instance->GetObject(member).lock()->GetRole(role);
            // rfind with position 0 can match only at the very start, so this tests for a prefix.
            // Members that are not blocks are skipped, which leaves the channels to be counted.
            if (role.rfind("Dev.Channels.", 0) == 0 &&
                is<OCAModel::IOcaBlock>(instance->GetObject(member).lock())) {
                ++blocks;
            }
        }
        EXPECT_EQ(blocks, model.channels);
        for (int n = 0; n < model.channels; ++n) {
            const std::string r = "Dev.Channels." + std::to_string(n);
            for (const auto& [suffix, kind] : channel) {
                EXPECT_TRUE(kind(instance->FindByRole(r + suffix))) << r + suffix;
            }
            EXPECT_EQ(is<OCAModel::IOcaBooleanSensor>(instance->FindByRole(r + ".Bridged")),
                      model.bridge);
            EXPECT_EQ(is<OCAModel::IOcaFloat32Actuator>(
                          instance->FindByRole(r + ".PowerPool.DesiredVPL")),
                      model.powerPool);
            for (const auto& [suffix, kind] : toneGuard) {
                // For a model without the feature the lookup finds nothing, kind gives false, and
                // that equals the flag.
                EXPECT_EQ(kind(instance->FindByRole(r + suffix)), model.toneGuard) << r + suffix;
            }
        }
        // Object numbers are the same in every instance of a model.
        auto other = make(model.name, scheduler);
        // A second instance of the same model is compared role by role; one role of the device and
        // one of a channel stand for the rest.
        for (const std::string role : {"Dev.Selected", "Dev.Channels.1.Mute"}) {
            EXPECT_EQ(instance->FindByRole(role)->GetObjectNumber(),
                      other->FindByRole(role)->GetObjectNumber());
        }
    }
}

TEST_F(VoskInstance, SettersKeepToTheirRanges) {
    auto instance = make("VRA 7H99", scheduler);
    auto gain = std::dynamic_pointer_cast<OCAModel::IOcaGain>(
        instance->FindByRole("Dev.Channels.0.Attenuation"));
    // The range is -60 to 0, so 1.0 lies above it. NaN needs a case of its own: it compares false
    // with both limits, so a plain check for "below min or above max" would let it through.
    EXPECT_NE(gain->SetGain(1.0f), OCAModel::OcaStatusOK);
    EXPECT_NE(gain->SetGain(std::nanf("")), OCAModel::OcaStatusOK);
    EXPECT_EQ(gain->SetGain(-12.5f), OCAModel::OcaStatusOK);
    float value = 0, min = 0, max = 0;
    ASSERT_EQ(gain->GetGain(value, min, max), OCAModel::OcaStatusOK);
    // Exact comparison works here because -12.5 has an exact binary representation.
    EXPECT_EQ(value, -12.5f);
    EXPECT_EQ(min, -60.0f);
    EXPECT_EQ(max, 0.0f);
    auto profile = std::dynamic_pointer_cast<OCAModel::IOcaSwitch>(
        instance->FindByRole("Dev.Channels.0.PeakLimiter.Profile"));
    // Position 2 is accepted and 3 refused, so 2 is the highest position of this switch.
    EXPECT_NE(profile->SetPosition(3), OCAModel::OcaStatusOK);
    EXPECT_EQ(profile->SetPosition(2), OCAModel::OcaStatusOK);
}

TEST_F(VoskInstance, StoreRecallRoundTripsAndMatchesComparesEveryActuatorSetting) {
    auto source = make("VRA 7H99", scheduler);
    auto manager =
        std::dynamic_pointer_cast<OCAModel::IOcaDeviceManager>(source->GetObject({1, {}}).lock());
    // The changes cover a name, a boolean, a string and a number, so that each kind of value
    // passes through the stored block.
    manager->SetDeviceName("Hall");
    std::dynamic_pointer_cast<OCAModel::IOcaBooleanActuator>(
        source->FindByRole("Dev.Channels.3.Mute"))
        ->SetSetting(true);
    std::dynamic_pointer_cast<OCAModel::IOcaStringActuator>(
        source->FindByRole("Dev.Channels.7.Label"))
        ->SetSetting("Sub");
    std::dynamic_pointer_cast<OCAModel::IOcaFloat32Actuator>(
        source->FindByRole("Dev.Channels.2.ToneGuard.High.Factor"))
        ->SetSetting(2.5f);

    auto target = make("VRA 7H99", scheduler);
    // Shows first that the two differ; without this, the match after Recall would prove nothing.
    EXPECT_FALSE(target->Matches(*source));
    target->Recall(source->Store());
    EXPECT_TRUE(target->Matches(*source));
    // The blocks are compared byte for byte, so storing equal settings has to give the same text
    // each time.
    EXPECT_EQ(target->Store(), source->Store());
    EXPECT_EQ(target->GetDeviceIdentifier(), source->GetDeviceIdentifier());
    EXPECT_EQ(target->Settings(), source->Settings());
    EXPECT_FALSE(make("VRA 6H99", scheduler)->Matches(*source));
}

TEST_F(VoskInstance, RecallRefusesBadBlocksAndChangesNothing) {
    auto instance = make("TX 6:9S", scheduler);
    const auto before = instance->Store();
    auto block = nlohmann::json::parse(before.begin(), before.end());
    // Changes a copy of a valid block, so each case built with it is refused for its own change
    // and not for some other defect.
    auto with = [&](const std::function<void(nlohmann::json&)>& change) {
        auto copy = block;
        change(copy);
        return Common::bytesFromText(copy.dump());
    };
    const std::vector<std::pair<std::string, Common::Bytes>> cases{
        {"not json", Common::bytesFromText("{")},
        {"other format", with([](auto& j) { j["format"] = "X"; })},
        {"other version", with([](auto& j) { j["version"] = 2; })},
        {"other model", with([](auto& j) { j["type"] = "VRA 6666"; })},
        {"no identifier", with([](auto& j) { j.erase("identifier"); })},
        {"unknown role", with([](auto& j) { j["settings"]["Dev.Nothing"] = true; })},
        {"bad value", with([](auto& j) {
             // The mute is valid on its own, but an attenuation of 5.0 is above the maximum of 0.
             // If Recall applied settings while still checking them, the mute would remain set and
             // the comparison with the earlier block would fail.
             j["settings"]["Dev.Channels.0.Mute"] = true;
             j["settings"]["Dev.Channels.1.Attenuation"] = 5.0;
         })},
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_THROW(instance->Recall(bytes), Common::ExtensionException) << name;
        EXPECT_EQ(instance->Store(), before) << name;
    }
}

// Hardware behind instances: what it keeps and what it cannot report.
class VoskHardware : public VoskInstance {
  protected:
    // Each call makes a separate unit, yet all have the same identifier and serial number. The
    // tests use this to tell the unit itself from its identity.
    std::shared_ptr<SimulatedAmp::SimulatedDevice> Hardware(std::vector<std::string> failing) {
        SimulatedAmp::SimulatedDevice::Description d;
        d.identifier = "hw-1";
        d.model = "VRA 7H99";
        d.name = "Rack 1";
        d.serial = "S1";
        d.failingRoles = std::move(failing);
        return std::make_shared<SimulatedAmp::SimulatedDevice>(d);
    }
    static void SetMute(AmplifierInstance& instance, bool mute) {
        std::dynamic_pointer_cast<OCAModel::IOcaBooleanActuator>(
            instance.FindByRole("Dev.Channels.3.Mute"))
            ->SetSetting(mute);
    }
    // Reads the instance's settings and not the mute object, so the answer does not depend on what
    // a getter would report.
    static bool Mute(AmplifierInstance& instance) {
        return instance.Settings().at("Dev.Channels.3.Mute").get<bool>();
    }
};

TEST_F(VoskHardware, SettingsStayWithTheHardwareWhenAnotherInstanceDrivesIt) {
    auto hardware = Hardware({});
    auto first = make("VRA 7H99", scheduler);
    // From here on the mute written through this instance is kept by the hardware as well, which
    // is how the next instance comes to see it.
    first->BindHardware(hardware);
    SetMute(*first, true);

    // Bound while the first is still alive: takes over its settings.
    auto second = make("VRA 7H99", scheduler);
    second->BindHardware(hardware);
    EXPECT_TRUE(Mute(*second));
    SetMute(*second, false);
    first.reset();  // a replaced driver going away leaves nothing behind
    // With both earlier instances gone, the hardware is the only place from which the third can
    // take its settings.
    second.reset();

    auto third = make("VRA 7H99", scheduler);
    third->BindHardware(hardware);
    // The second instance wrote false last. Had the first written its own true back when it was
    // destroyed, the third would start muted.
    EXPECT_FALSE(Mute(*third));
    std::string name;
    std::dynamic_pointer_cast<OCAModel::IOcaDeviceManager>(third->GetObject({1, {}}).lock())
        ->GetDeviceName(name);
    EXPECT_EQ(name, "Rack 1");

    // Binding the same instance again changes nothing.
    SetMute(*third, true);
    // The mute was set after the first binding, so it would be lost if binding again reset the
    // instance.
    third->BindHardware(hardware);
    EXPECT_TRUE(Mute(*third));
}

TEST_F(VoskHardware, OtherHardwareOfTheSameIdentityBringsItsOwnSettings) {
    auto instance = make("VRA 7H99", scheduler);
    instance->BindHardware(Hardware({}));
    SetMute(*instance, true);
    // The fleet was replaced: a new unit with the same identifier, never driven.
    instance->BindHardware(Hardware({}));
    // The second unit has the same identifier and serial number but was never muted. The instance
    // must therefore take over the settings of the bound unit rather than keep its own because the
    // identity matches.
    EXPECT_FALSE(Mute(*instance));
}

TEST_F(VoskHardware, AFailingRoleAnswersADeviceErrorWhileTheHardwareIsPresent) {
    // One failing sensor and one failing actuator, so that both kinds of getter are covered;
    // channel 1 stays readable for comparison.
    auto hardware = Hardware({"Dev.Status.TempLevel", "Dev.Channels.0.Mute"});
    auto instance = make("VRA 7H99", scheduler);
    auto temperature = std::dynamic_pointer_cast<OCAModel::IOcaUint8Sensor>(
        instance->FindByRole("Dev.Status.TempLevel"));
    auto mute = std::dynamic_pointer_cast<OCAModel::IOcaBooleanActuator>(
        instance->FindByRole("Dev.Channels.0.Mute"));
    auto otherMute = std::dynamic_pointer_cast<OCAModel::IOcaBooleanActuator>(
        instance->FindByRole("Dev.Channels.1.Mute"));
    std::uint8_t level = 0, min = 0, max = 0;
    bool value = false;
    // Virtual: nothing to fail.
    EXPECT_EQ(temperature->GetReading(level, min, max), OCAModel::OcaStatusOK);

    instance->BindHardware(hardware);
    // The same read succeeded before binding: the failure belongs to the hardware, not to the
    // instance.
    EXPECT_EQ(temperature->GetReading(level, min, max), SimulatedAmp::kStatusDeviceError);
    EXPECT_EQ(mute->GetSetting(value), SimulatedAmp::kStatusDeviceError);
    EXPECT_EQ(otherMute->GetSetting(value), OCAModel::OcaStatusOK);
    // Writes still reach it, and the stored settings still hold the value.
    EXPECT_EQ(mute->SetSetting(true), OCAModel::OcaStatusOK);
    // Settings() does not go through the failing getter, so it shows that the write above arrived.
    EXPECT_EQ(instance->Settings().at("Dev.Channels.0.Mute"), true);

    // Once the unit is offline the role no longer fails: the getter succeeds again and gives the
    // value written while reads were failing.
    hardware->SetOnline(false);
    EXPECT_EQ(mute->GetSetting(value), OCAModel::OcaStatusOK);
    EXPECT_TRUE(value);
}

}  // namespace
