/*
 * Builds a simulated amplifier as a tree of numbered control objects and manages its settings,
 * identity and state. Create constructs the instance and then runs Build, which fills the tables
 * by number, role and setting that the other methods read. Lookups and setting reads use this
 * local tree until BindRemote supplies a network device, which then answers them. BindHardware
 * ties the instance to simulated hardware and takes over the settings of its previous driver.
 * Update recomputes the state and Drift moves the temperatures, each by one step per call, so the
 * owner has to keep calling them.
 */
#include "AmplifierInstance.hpp"

#include <chrono>
#include <cmath>
#include <optional>
#include <random>

#include "Actuators.hpp"
#include "Block.hpp"
#include "Jobs.hpp"
#include "Managers.hpp"
#include "ObjectContext.hpp"
#include "RemoteSettings.hpp"
#include "Sensors.hpp"
#include "data/JsonNesting.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "system/IExtension.hpp"

namespace SimulatedAmp {

namespace {

constexpr std::size_t kSweepPoints = 148;

// A sweep of a nominal 8 ohm loudspeaker from 20 Hz to 20 kHz, in logarithmic steps: a
// resonance near 60 Hz and the voice-coil inductance at the top.
void sweepCurve(std::vector<float>& resistances, std::vector<float>& phases,
                std::vector<float>& frequencies) {
    for (std::size_t i = 0; i < kSweepPoints; ++i) {
        // The exponent runs from 0 to 1, so the first point is 20 * 1000^0 = 20 Hz and the last, i
        // = 147, is 20 * 1000^1 = 20000 Hz. Dividing by kSweepPoints - 1 is what puts the last
        // point on the upper limit.
        const double f = 20.0 * std::pow(1000.0, static_cast<double>(i) / (kSweepPoints - 1));
        // Distance from the resonance in octaves: 0 at 60 Hz, -1 at 30 Hz, 1 at 120 Hz.
        const double detune = std::log2(f / 60.0);
        // A bell over octaves: 22 ohm at 60 Hz, and 22 * e^-4, about 0.4 ohm, one octave to either
        // side.
        const double resonance = 22.0 * std::exp(-detune * detune * 4.0);
        const double coil = 6.0 * f / 20000.0;
        frequencies.push_back(static_cast<float>(f));
        // At 60 Hz this gives about 6.4 + 22 + 0.02 = 28.4 ohm, at 20 kHz about 6.4 + 0 + 6 = 12.4
        // ohm.
        resistances.push_back(static_cast<float>(6.4 + resonance + coil));
        // The tanh term makes the phase positive below the resonance, zero at it and negative
        // above; the factor resonance / 22 fades it out away from 60 Hz. The second term rises
        // with frequency and reaches 30 at 20 kHz.
        phases.push_back(static_cast<float>(40.0 * std::tanh(-detune * 2.0) * resonance / 22.0 +
                                            30.0 * f / 20000.0));
    }
}

std::uint64_t secondsSinceEpoch() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

// Builds the object tree of one model. Object numbers are handed out in build order, so they
// are the same for every instance of a model: device objects from 1000, the objects of channel n
// from 10000 + 1000 n.
class AmplifierInstance::TreeBuilder {
  public:
    explicit TreeBuilder(AmplifierInstance& instance) : instance_(instance) {}

    // Creates an object, lists it as a member of its parent and enters it in the tables of the
    // instance. Every T has to take the context and the identity as its first two constructor
    // arguments; the rest are passed on. A role must be used once per instance, since a second
    // object with the same role would replace the first in byRole_.
    template <class T, class... Args>
    std::shared_ptr<T> Add(const std::shared_ptr<Block>& parent, const std::string& role,
                           const std::string& label, Args&&... args) {
        // Each added object uses up one number, so inserting, removing or reordering Add calls
        // renumbers the objects behind them. FindByRole relies on these numbers to find the same
        // objects in a network device.
        const OCAModel::OcaONo ono = next_++;
        auto object = std::make_shared<T>(
            instance_.context_, ObjectIdentity{ono, role, label, parent->GetObjectNumber()},
            std::forward<Args>(args)...);
        parent->AddMember({ono, {object->GetClassID(), object->GetClassVersion()}});
        instance_.objects_[ono] = object;
        instance_.byRole_[role] = object;
        // Sensors and blocks do not implement ISetting and get no entry here. Actuators that do
        // are settings by default; a switch decides for itself through Stored().
        if constexpr (std::is_base_of_v<ISetting, T>) {
            bool stored = true;
            if constexpr (std::is_same_v<T, SwitchActuator>) stored = object->Stored();
            // A plain pointer without ownership: the entry in objects_ keeps the object alive, so
            // an object must not leave objects_ while its setting remains.
            if (stored) instance_.settings_[role] = object.get();
        }
        return object;
    }

    // The new start must lie above every number handed out so far in that range, as Add overwrites
    // an existing entry of objects_ without notice.
    void StartAt(OCAModel::OcaONo ono) { next_ = ono; }

  private:
    AmplifierInstance& instance_;
    OCAModel::OcaONo next_ = 1000;
};

// Sets up the shared parts only; the tree needs Build. The context takes subscriptions_ and both
// managers take context_, so the class has to declare these members in that order, because members
// are initialized in order of declaration. The random identifier holds until hardware, a network
// device, a recalled block or a legacy frame supplies another.
AmplifierInstance::AmplifierInstance(const ModelInfo& model, std::shared_ptr<Scheduler> scheduler,
                                     std::shared_ptr<SimulationKnobs> knobs)
    : model_(model),
      knobs_(std::move(knobs)),
      subscriptions_(std::make_shared<OCAModel::LocalSubscriptionManager>()),
      context_(std::make_shared<ObjectContext>(std::move(scheduler), subscriptions_)),
      deviceManager_(std::make_shared<DeviceManager>(context_, model.name)),
      firmwareManager_(std::make_shared<FirmwareManager>(context_)),
      identifier_("virtual-" + Common::uuidToText(Common::randomUuid())) {}

std::shared_ptr<AmplifierInstance> AmplifierInstance::Create(
    const ModelInfo& model, std::shared_ptr<Scheduler> scheduler,
    std::shared_ptr<SimulationKnobs> knobs) {
    auto instance =
        std::make_shared<AmplifierInstance>(model, std::move(scheduler), std::move(knobs));
    // Build calls weak_from_this, which yields an empty pointer until a shared_ptr owns the
    // instance. It therefore cannot run from the constructor.
    instance->Build();
    return instance;
}

// Fills objects_, byRole_ and settings_. The methods below read these tables without taking the
// mutex, which relies on the tables staying unchanged once Build has returned.
void AmplifierInstance::Build() {
    // The managers and the root block have fixed numbers and are entered by hand. They get no
    // entry in byRole_ or settings_, so FindByRole does not find them, and the device name is
    // stored apart from the settings.
    objects_[kDeviceManagerONo] = deviceManager_;
    objects_[kFirmwareManagerONo] = firmwareManager_;
    objects_[OCAModel::OcaSubscriptionManagerONo] = subscriptions_;
    objects_[kPowerManagerONo] = std::make_shared<PowerManager>(context_);
    auto root = std::make_shared<Block>(context_, ObjectIdentity{kRootBlockONo, "Root", "Root", 0});
    objects_[kRootBlockONo] = root;

    // The callbacks below are kept by objects that this instance owns. A shared_ptr to the
    // instance in them would form a cycle and keep it alive forever.
    const std::weak_ptr<AmplifierInstance> self = weak_from_this();
    const std::weak_ptr<Scheduler> scheduler = context_->SharedScheduler();
    const auto knobs = knobs_;
    TreeBuilder b(*this);

    b.Add<StringSensor>(root, "Dev.Status.Status", "Status", "OK");
    b.Add<StringSensor>(root, "Dev.Status.StatusReason", "Status reason", "");
    auto slotTemperature =
        b.Add<Uint8Sensor>(root, "Dev.Status.TempLevel", "Temperature", 38, 0, 120);
    auto psuTemperature =
        b.Add<Uint8Sensor>(root, "Dev.PSU.Status.TempLevel", "PSU temperature", 41, 0, 120);
    // Each drift step moves a temperature by -1, 0 or 1: random() % 3 gives 0 to 2, less 1. From
    // 38 the next value is 37, 38 or 39.
    drifters_.push_back([slotTemperature, psuTemperature] {
        // Fixed seed, so the sequence repeats from run to run. The generator belongs to the thread
        // and not to the instance: all instances drifting on one thread draw from the same
        // sequence.
        static thread_local std::minstd_rand random(7);
        for (const auto& sensor : {slotTemperature, psuTemperature}) {
            const int step = static_cast<int>(random() % 3) - 1;
            // The clamp holds the drift between 30 and 70, well inside the sensor's range of 0 to
            // 120. The sum is an int, so it is limited before it is narrowed to eight bits.
            sensor->Simulate(static_cast<std::uint8_t>(std::clamp(sensor->Value() + step, 30, 70)));
        }
    });
    // Models without a fuse limiter skip these numbers too, so later device objects have lower
    // numbers there than in models with one.
    if (model_.fuseLimiter) {
        auto fuse = b.Add<Block>(root, "Dev.PSU.FuseLim", "Fuse limiter");
        b.Add<Float32Actuator>(fuse, "Dev.PSU.FuseLim.NomCurrent", "Nominal current", 16.0f, 6.0f,
                               32.0f);
        b.Add<SwitchActuator>(fuse, "Dev.PSU.FuseLim.DesiredType", "Fuse type",
                              std::vector<std::string>{"B", "C", "D", "K"}, std::uint16_t{1}, true);
        b.Add<Float32Sensor>(fuse, "Dev.PSU.FuseLim.ActualCurrent", "Actual current", 16.0f, 0.0f,
                             32.0f);
    }
    b.Add<BooleanActuator>(root, "Dev.Selected", "Selected", false);
    // Reported back false by the device once the reset is done. Not a setting of the instance.
    auto resetRef = std::make_shared<std::weak_ptr<BooleanActuator>>();
    *resetRef = b.Add<BooleanActuator>(root, "Dev.Reset.Soft", "Soft reset", false,
                                       [resetRef, scheduler, knobs, self](bool on) {
                                           // The scheduler may be gone by the time a client writes
                                           // the switch. The reset's own write of false also
                                           // arrives here, and the check of `on` stops it from
                                           // starting another round.
                                           auto running = scheduler.lock();
                                           if (!on || !running) return;
                                           const auto instance = self.lock();
                                           // Hardware that ignores the reset never gets the write
                                           // back scheduled, so the switch stays true and a client
                                           // can see that no reset took place.
                                           if (instance && !instance->AnswersSoftReset()) return;
                                           running->PostAfter(knobs->SoftResetTime(), [resetRef] {
                                               // The actuator may have been destroyed during the
                                               // wait; then there is nothing left to write back.
                                               if (auto reset = resetRef->lock())
                                                   reset->SetSetting(false);
                                           });
                                       });
    // Add registered the reset as a setting, like any BooleanActuator. Without this line Store
    // would save it and Recall could trigger a reset.
    settings_.erase("Dev.Reset.Soft");
    // A job succeeds on live hardware that is not told to fail.
    const auto succeeds = [self] {
        // An instance that has gone away in the meantime counts as a failure.
        auto instance = self.lock();
        return instance && instance->JobsSucceed();
    };
    // Makes the change callback of a job switch. `prepare` runs at once when the job is started
    // and may be null; `finish` is handed to runJob along with the test for success.
    const auto startJob = [scheduler, knobs, succeeds](
                              const std::shared_ptr<std::weak_ptr<SwitchActuator>>& jobSwitch,
                              std::function<void()> prepare, std::function<void()> finish) {
        return [scheduler, knobs, succeeds, jobSwitch, prepare, finish](std::uint16_t position) {
            auto running = scheduler.lock();
            // Only the start position launches a job; other positions end here.
            if (position != kJobStart || !running) return;
            if (prepare) prepare();
            // The reference is read only now, when the job starts. When the callback is made the
            // switch does not exist yet and the reference is still empty.
            runJob(running, *jobSwitch, knobs->JobStep(), succeeds, finish);
        };
    };
    auto channels = b.Add<Block>(root, "Dev.Channels", "Channels");
    if (model_.powerPool) {
        b.Add<SwitchActuator>(channels, "Dev.Channels.PowerPool.Mode", "PowerPool mode",
                              std::vector<std::string>{"Off", "Balanced", "Priority"},
                              std::uint16_t{1}, true);
    }
    // Roles count channels from 0 and labels from 1: n = 0 has the role "Dev.Channels.0" and the
    // label "Channel 1".
    for (int n = 0; n < model_.channels; ++n) {
        // Each channel starts at a round number, n = 2 at 12000, so optional device objects do not
        // shift the channels. A channel must stay within 1000 objects, or it would run into the
        // next one.
        b.StartAt(10000 + 1000 * static_cast<OCAModel::OcaONo>(n));
        const std::string r = "Dev.Channels." + std::to_string(n);
        auto ch = b.Add<Block>(channels, r, "Channel " + std::to_string(n + 1));
        b.Add<StringActuator>(ch, r + ".Label", "Label", "");
        // Four channels share a module: n = 0 to 3 give "OUT1", n = 4 gives "OUT2".
        b.Add<StringSensor>(ch, r + ".ModuleName", "Module", "OUT" + std::to_string(n / 4 + 1));
        // One letter per channel: n = 0 gives "A", n = 3 gives "D".
        b.Add<StringSensor>(ch, r + ".DspName", "DSP", std::string(1, static_cast<char>('A' + n)));
        for (const char* status : {"Status", "LoadStatus", "SignalStatus"}) {
            b.Add<StringSensor>(ch, r + ".Status." + status, status, "OK");
            b.Add<StringSensor>(ch, r + ".Status." + status + "Reason",
                                std::string(status) + " reason", "");
        }
        auto temperature =
            b.Add<Uint8Sensor>(ch, r + ".Status.TempLevel", "Temperature", 35, 0, 120);
        // Same step and limits as the device temperatures, with one callback per channel. The
        // generator is shared by all channels on a thread, so they take successive values from one
        // sequence and do not move in step.
        drifters_.push_back([temperature] {
            static thread_local std::minstd_rand random(11);
            const int step = static_cast<int>(random() % 3) - 1;
            temperature->Simulate(
                static_cast<std::uint8_t>(std::clamp(temperature->Value() + step, 30, 70)));
        });
        b.Add<BooleanActuator>(ch, r + ".Mute", "Mute", false);
        b.Add<LevelSensor>(ch, r + ".AmpGain", "Amplifier gain", 32.0f, 20.0f, 44.0f);
        b.Add<GainActuator>(ch, r + ".Attenuation", "Attenuation", 0.0f, -60.0f, 0.0f);
        b.Add<Float32Sensor>(ch, r + ".PeakLimiter.Threshold", "Limiter threshold", 141.0f, 0.0f,
                             200.0f);
        b.Add<Float32Sensor>(ch, r + ".PeakLimiter.ActualThreshold", "Actual threshold", 141.0f,
                             0.0f, 200.0f);
        b.Add<SwitchActuator>(ch, r + ".PeakLimiter.Profile", "Limiter profile",
                              std::vector<std::string>{"Soft", "Medium", "Hard"}, std::uint16_t{1},
                              true);
        if (model_.bridge) b.Add<BooleanSensor>(ch, r + ".Bridged", "Bridged", false);
        if (model_.powerPool) {
            b.Add<Float32Actuator>(ch, r + ".PowerPool.DesiredVPL", "Desired VPL", 141.0f, 10.0f,
                                   200.0f);
            b.Add<Float32Actuator>(ch, r + ".PowerPool.CrestFactor", "Crest factor", 12.0f, 3.0f,
                                   20.0f);
            b.Add<Float32Actuator>(ch, r + ".PowerPool.ZNominalLoad", "Nominal load", 8.0f, 2.0f,
                                   16.0f);
        }
        if (model_.toneGuard) {
            const std::string t = r + ".ToneGuard";
            auto guard = b.Add<Block>(ch, t, "ToneGuard");
            b.Add<BooleanActuator>(guard, t + ".Enabled", "Enabled", false);
            // Stays 0 until a calibration finishes or a legacy frame brings a time. The range
            // spans the whole 64-bit type, so any time in seconds fits.
            auto lastCalibration =
                b.Add<Uint64Sensor>(guard, t + ".LastCalibrationTime", "Last calibration",
                                    std::uint64_t{0}, std::uint64_t{0}, UINT64_MAX);
            // Collected in loop order: index 0 is the low tone, index 1 the high tone. The
            // calibration below uses these indices.
            std::vector<std::shared_ptr<Float32Sensor>> readImpedances;
            for (const auto& [suffix, frequency] :
                 {std::pair<std::string, float>{".Low", 50.0f}, {".High", 20000.0f}}) {
                const std::string tone = t + suffix;
                auto block = b.Add<Block>(guard, tone, suffix == ".Low" ? "Low tone" : "High tone");
                b.Add<Float32Actuator>(block, tone + ".CableImpedance", "Cable impedance", 0.0f,
                                       0.0f, 10.0f);
                readImpedances.push_back(b.Add<Float32Sensor>(
                    block, tone + ".ReadImpedance", "Read impedance", 0.0f, 0.0f, 1000.0f));
                b.Add<Float32Actuator>(block, tone + ".Frequency", "Frequency", frequency, 10.0f,
                                       25000.0f);
                b.Add<Float32Actuator>(block, tone + ".ReferenceImpedance", "Reference impedance",
                                       8.0f, 0.0f, 1000.0f);
                b.Add<Float32Actuator>(block, tone + ".UpperThreshold", "Upper threshold", 20.0f,
                                       0.0f, 100.0f);
                b.Add<Float32Actuator>(block, tone + ".LowerThreshold", "Lower threshold", 20.0f,
                                       0.0f, 100.0f);
                b.Add<Float32Actuator>(block, tone + ".Amplitude", "Amplitude", -20.0f, -60.0f,
                                       0.0f);
                b.Add<Float32Actuator>(block, tone + ".Factor", "Factor", 1.0f, 0.0f, 10.0f);
            }
            // The callback needs the switch that the same call is about to create. It gets a
            // shared holder, which is filled when Add returns. The holder contains a weak pointer,
            // so the switch does not keep itself alive through its own callback.
            auto calibrationRef = std::make_shared<std::weak_ptr<SwitchActuator>>();
            *calibrationRef = b.Add<SwitchActuator>(
                guard, t + ".Calibration", "Calibration", jobPositionNames(), kJobIdle, false,
                startJob(calibrationRef, nullptr, [lastCalibration, readImpedances] {
                    // Both results are fixed: 8.2 for the low tone and 11.7 for the high one,
                    // whatever the reference impedances are set to.
                    readImpedances[0]->Simulate(8.2f);
                    readImpedances[1]->Simulate(11.7f);
                    lastCalibration->Simulate(secondsSinceEpoch());
                }));
            // The curve is added after the switch that produces it, so this holder stays empty
            // until the end of the block. Swapping the two Add calls would also swap their object
            // numbers.
            auto dataRef = std::make_shared<std::weak_ptr<ImpedanceSweepDataSensor>>();
            auto sweepRef = std::make_shared<std::weak_ptr<SwitchActuator>>();
            *sweepRef = b.Add<SwitchActuator>(
                ch, r + ".ImpedanceSweep.Measurement", "Impedance sweep", jobPositionNames(),
                kJobIdle, false,
                startJob(
                    sweepRef,
                    [dataRef] {
                        // Drops the curve of the sweep before, so that a client does not take it
                        // for the result of the one now running.
                        if (auto data = dataRef->lock()) data->Clear();
                    },
                    [dataRef] {
                        auto data = dataRef->lock();
                        if (!data) return;
                        // sweepCurve appends to what it is given, so each sweep needs fresh
                        // vectors. All three end up with one entry per point, in the same order.
                        std::vector<float> resistances, phases, frequencies;
                        sweepCurve(resistances, phases, frequencies);
                        data->Simulate(std::move(resistances), std::move(phases),
                                       std::move(frequencies));
                    }));
            *dataRef =
                b.Add<ImpedanceSweepDataSensor>(ch, r + ".ImpedanceSweep.Data", "Impedance curve");
        }
    }
}

std::weak_ptr<OCAModel::IOcaRoot> AmplifierInstance::GetObject(
    OCAModel::OcaObjectIdentification id) {
    // Subscriptions stay with the instance, whether a device is bound or not.
    if (id.ONo == OCAModel::OcaSubscriptionManagerONo) return subscriptions_;
    // Once a device is bound, every other number goes to it, managers included. The local tree is
    // not a fallback for objects the device lacks.
    if (const auto remote = Remote()) return remote->GetObject(id);
    const auto found = objects_.find(id.ONo);
    if (found == objects_.end()) {
        throw ObjectNotFoundException("No object " + std::to_string(id.ONo) + " in device.");
    }
    // Returned as a weak pointer: the instance remains the owner, and callers have to lock it
    // before use.
    return found->second;
}

// The count comes from whichever side answers the lookups. Revisions from before and after a
// binding belong to different counters and cannot be compared with each other.
std::uint64_t AmplifierInstance::GetValueRevision() {
    const auto remote = Remote();
    return remote ? remote->GetValueRevision() : context_->Revision();
}

std::string AmplifierInstance::GetDeviceIdentifier() {
    std::lock_guard lock(context_->Mutex());
    return identifier_;
}

// Recomputes the state that GetInstanceState returns. Neither bind method touches state_, so a new
// binding shows only after the next call. A connection test, once set, takes precedence over
// simulated hardware.
void AmplifierInstance::Update() {
    std::function<bool()> connected;
    {
        std::lock_guard lock(context_->Mutex());
        connected = remoteConnected_;
    }
    // Asked without the mutex: the answer comes from the network side.
    if (connected) {
        const bool ready = connected();
        std::lock_guard lock(context_->Mutex());
        state_ = ready ? Common::InstanceState::Ready : Common::InstanceState::Offline;
        return;
    }
    std::lock_guard lock(context_->Mutex());
    // The order decides which state wins: absent hardware is Offline even if it is also
    // incompatible.
    if (!hardware_) {
        state_ = Common::InstanceState::Virtual;
    } else if (!hardware_->Present()) {
        state_ = Common::InstanceState::Offline;
    } else if (hardware_->Incompatible()) {
        state_ = Common::InstanceState::Incompatible;
    } else {
        state_ = Common::InstanceState::Ready;
    }
}

// Two instances match if they have the same model and equal settings; names and identifiers do not
// count. With a device bound, a setting it cannot report is absent from the map and makes it
// differ from an instance that has the setting.
bool AmplifierInstance::Matches(Common::IDeviceInstance& other) {
    auto* theirs = dynamic_cast<AmplifierInstance*>(&other);
    if (!theirs || theirs->TypeId() != TypeId()) return false;
    if (theirs == this) return true;
    return Settings() == theirs->Settings();
}

void AmplifierInstance::SetUnmanaged(bool unmanaged) {
    std::lock_guard lock(context_->Mutex());
    unmanaged_ = unmanaged;
}

bool AmplifierInstance::Unmanaged() {
    std::lock_guard lock(context_->Mutex());
    return unmanaged_;
}

Common::InstanceState AmplifierInstance::GetInstanceState() {
    std::lock_guard lock(context_->Mutex());
    return state_;
}

// False means that the role is unknown or the value does not fit, and nothing has changed. The
// check has to come first because loading converts the JSON without testing its type.
bool AmplifierInstance::ChangeSetting(const std::string& role, const nlohmann::json& value) {
    const auto found = settings_.find(role);
    if (found == settings_.end() || !found->second->AcceptsSetting(value)) return false;
    found->second->LoadSetting(value);
    return true;
}

std::map<std::string, nlohmann::json> AmplifierInstance::Settings() {
    std::map<std::string, nlohmann::json> values;
    if (Remote()) {
        // A device on the network has the settings it reports; one it cannot report is left out.
        for (const auto& [role, object] : RemoteByRole()) {
            // The device's tree also contains sensors and blocks; only roles that are settings of
            // this model are kept.
            if (!settings_.count(role)) continue;
            auto value = readSetting(*object);
            if (!value.is_null()) values[role] = std::move(value);
        }
        return values;
    }
    for (const auto& [role, setting] : settings_) values[role] = setting->SaveSetting();
    return values;
}

std::shared_ptr<OCAModel::IOcaDevice> AmplifierInstance::Remote() {
    std::lock_guard lock(context_->Mutex());
    return remote_;
}

// Maps each role to the device's object, leaving out roles the device does not confirm. Each role
// is looked up and checked on its own, which means a lot of calls to the device for a large model.
std::map<std::string, std::shared_ptr<OCAModel::IOcaRoot>> AmplifierInstance::RemoteByRole() {
    // The device's tree is that of its model: each role at the object number it has here, which
    // the device confirms with the role it reports.
    std::map<std::string, std::shared_ptr<OCAModel::IOcaRoot>> objects;
    // Without a device FindByRole returns the local objects, which would pass here for remote
    // ones.
    if (!Remote()) return objects;
    for (const auto& [role, local] : byRole_) {
        if (auto object = FindByRole(role)) objects[role] = std::move(object);
    }
    return objects;
}

// Replaces device, connection test and identifier under one lock, so no reader sees the new device
// with the old identifier. A null device sends lookups back to the local tree, and an empty test
// lets Update judge the simulated hardware again.
void AmplifierInstance::BindRemote(std::shared_ptr<OCAModel::IOcaDevice> device,
                                   const std::string& identifier, std::function<bool()> connected) {
    std::lock_guard lock(context_->Mutex());
    remote_ = std::move(device);
    remoteConnected_ = std::move(connected);
    identifier_ = identifier;
}

// Writes the block that Recall reads. Recall insists on every one of these keys, so a key added,
// renamed or dropped here has to change there as well.
Common::Bytes AmplifierInstance::Store() {
    nlohmann::json block = nlohmann::json::object();
    block["format"] = kStoreFormat;
    block["version"] = kStoreVersion;
    block["identifier"] = GetDeviceIdentifier();
    block["type"] = TypeId();
    // Empty if a bound device does not give its name. Recall accepts an empty name, but not an
    // empty identifier.
    block["device_name"] = DeviceName();
    // Starts as an object so that a device reporting no settings is stored as {} and not as null,
    // which ValidatedSettings would refuse.
    nlohmann::json settings = nlohmann::json::object();
    for (auto& [role, value] : Settings()) settings[role] = std::move(value);
    block["settings"] = std::move(settings);
    return Common::bytesFromText(block.dump());
}

// Checks all settings before the caller applies the first one. A single unknown role or unfit
// value refuses the whole set, while roles that are missing are accepted and simply not listed.
std::vector<std::pair<std::string, nlohmann::json>> AmplifierInstance::ValidatedSettings(
    const nlohmann::json& settings) {
    if (!settings.is_object()) throw Common::ExtensionException("Device settings are no object.");
    std::vector<std::pair<std::string, nlohmann::json>> accepted;
    for (const auto& [role, value] : settings.items()) {
        const auto found = settings_.find(role);
        if (found == settings_.end()) {
            throw Common::ExtensionException("Unknown setting '" + role + "' for model '" +
                                             TypeId() + "'.");
        }
        if (!found->second->AcceptsSetting(value)) {
            throw Common::ExtensionException("Invalid value " + value.dump() + " of setting '" +
                                             role + "'.");
        }
        accepted.emplace_back(role, value);
    }
    return accepted;
}

// Every check comes before the first change, so a refused block leaves the instance as it was.
// Keep new checks above the line that takes the mutex.
void AmplifierInstance::Recall(const Common::Bytes& data) {
    // Settings values are copied and, when refused, written into the message, level by level.
    if (!Common::jsonNestingWithin(
            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
            Common::kMaxDataNesting)) {
        throw Common::ExtensionException("Device block is nested too deeply.");
    }
    nlohmann::json block;
    try {
        // The parser reports bad input with its own exception type. It is translated so that
        // callers see ExtensionException for any unusable block.
        block = nlohmann::json::parse(data.begin(), data.end());
    } catch (const nlohmann::json::exception& e) {
        throw Common::ExtensionException(std::string("Device block is no JSON: ") + e.what());
    }
    // Fetches a required text. A block that is valid JSON but no object, such as [1], is treated
    // like one without the key, so it fails at the first call with "format".
    const auto text = [&](const char* key) -> std::string {
        const auto found = block.is_object() ? block.find(key) : block.end();
        if (found == block.end() || !found->is_string()) {
            throw Common::ExtensionException(std::string("Device block lacks the text '") + key +
                                             "'.");
        }
        return found->get<std::string>();
    };
    if (text("format") != kStoreFormat) {
        throw Common::ExtensionException("Device block has an unknown format.");
    }
    // Safe to search now: text("format") has succeeded, so the block is an object. A version
    // written as a fraction, even 1.0, is refused because it is not an integer.
    const auto version = block.find("version");
    if (version == block.end() || !version->is_number_integer() || *version != kStoreVersion) {
        throw Common::ExtensionException("Device block has an unsupported version.");
    }
    if (text("type") != TypeId()) {
        throw Common::ExtensionException("Device block of model '" + text("type") +
                                         "' given to an instance of '" + TypeId() + "'.");
    }
    const std::string identifier = text("identifier");
    if (identifier.empty()) throw Common::ExtensionException("Device block has no identifier.");
    const std::string name = text("device_name");
    const auto settings = block.find("settings");
    if (settings == block.end()) throw Common::ExtensionException("Device block has no settings.");
    const auto accepted = ValidatedSettings(*settings);

    {
        // Holds the mutex for the identifier alone. The calls below take the mutex themselves,
        // through Remote() for example, or wait for the network.
        std::lock_guard lock(context_->Mutex());
        identifier_ = identifier;
    }
    if (Remote()) {
        // The device takes what it accepts; what it refuses shows as the settings it reports.
        // A device that lets a call time out is not answering: the rest is not sent, so that a
        // recall waits for it no longer than one call.
        constexpr OCAModel::OcaStatus kTimeout = 13;
        const auto objects = RemoteByRole();
        if (const auto manager = RemoteDeviceManager()) {
            // Only a timeout ends the recall; any other refusal of the name is passed over and the
            // settings still follow.
            if (manager->SetDeviceName(name) == kTimeout) return;
        }
        for (const auto& [role, value] : accepted) {
            // Roles that the device did not confirm are skipped without an error.
            if (const auto object = objects.find(role); object != objects.end()) {
                if (writeSetting(*object->second, value) == kTimeout) return;
            }
        }
        return;
    }
    deviceManager_->SetDeviceName(name);
    // at() finds every role, since ValidatedSettings has looked each one up in the same table.
    // Settings that the block does not mention keep their present values.
    for (const auto& [role, value] : accepted) settings_.at(role)->LoadSetting(value);
}

// Null in each of these cases: no device is bound, the device has no object at that number, the
// object is already gone, or it is no device manager. Callers need a single check.
std::shared_ptr<OCAModel::IOcaDeviceManager> AmplifierInstance::RemoteDeviceManager() {
    const auto remote = Remote();
    if (!remote) return nullptr;
    try {
        return std::dynamic_pointer_cast<OCAModel::IOcaDeviceManager>(
            remote->GetObject(OCAModel::OcaObjectIdentification(kDeviceManagerONo, {})).lock());
    } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
        return nullptr;
    }
}

// With a device bound, the name comes from the device, and any failure to read it gives an empty
// text instead of the local name.
std::string AmplifierInstance::DeviceName() {
    if (!Remote()) return deviceManager_->DeviceName();
    std::string name;
    const auto manager = RemoteDeviceManager();
    if (!manager || manager->GetDeviceName(name) != OCAModel::OcaStatusOK) return "";
    return name;
}

// Ties the instance to hardware, which must not be null, and decides whose settings apply. In
// order of preference these are the settings of the previous driver, those the hardware kept, and
// the defaults of the model if the instance comes from other hardware. On a first binding to
// hardware that nothing drove before, the instance keeps its own settings.
void AmplifierInstance::BindHardware(const std::shared_ptr<SimulatedDevice>& hardware) {
    bool moved = false;
    {
        std::lock_guard lock(context_->Mutex());
        // True only when leaving other hardware. A first binding or a repeated one to the same
        // hardware is no move.
        moved = hardware_ && hardware_ != hardware;
        hardware_ = hardware;
        context_->SetHardwareLocked(hardware);
        identifier_ = hardware->Identifier();
    }
    TakeIdentity(*hardware);
    // The hardware keeps its settings when another instance drives it: take them over from the
    // instance before, or from what the hardware kept after that one went away.
    const auto previous = hardware->ExchangeDriver(shared_from_this());
    // The same instance was already driving this hardware, so its settings are current and there
    // is nothing to take over.
    if (previous.get() == this) return;
    const nlohmann::json kept = previous ? previous->Snapshot() : hardware->KeptSettings();
    // Anything but an object means that there are no earlier settings to take over.
    if (kept.is_object()) {
        LoadSnapshot(kept);
        return;
    }
    // Hardware that nothing drove before has its factory settings, not those of the hardware
    // this instance drove until now.
    if (moved) LoadSnapshot(Create(model_, context_->SharedScheduler(), knobs_)->Snapshot());
    // The hardware's own name only fills a gap; a name that is already set stays.
    if (deviceManager_->DeviceName().empty()) deviceManager_->SetDeviceName(hardware->Name());
}

void AmplifierInstance::TakeIdentity(const SimulatedDevice& unit) {
    deviceManager_->SetSerial(unit.Serial());
    firmwareManager_->SetVersions(unit.Versions());
}

void AmplifierInstance::TakeSerial(const std::string& serial) {
    deviceManager_->SetSerial(serial);
}

// Leaves the settings with the hardware, so that the next instance to drive it finds them through
// KeptSettings. The hardware gets a plain pointer because shared_from_this no longer works during
// destruction. The lock is released first because Snapshot takes the mutex itself.
AmplifierInstance::~AmplifierInstance() {
    std::shared_ptr<SimulatedDevice> hardware;
    {
        std::lock_guard lock(context_->Mutex());
        hardware = hardware_;
    }
    if (hardware) hardware->KeepSettings(this, Snapshot());
}

// The form in which settings pass between instances that drive the same hardware. Unlike the block
// of Store it names neither model nor version, and it takes the name from the local manager.
nlohmann::json AmplifierInstance::Snapshot() {
    nlohmann::json settings = nlohmann::json::object();
    for (auto& [role, value] : Settings()) settings[role] = std::move(value);
    return {{"device_name", deviceManager_->DeviceName()}, {"settings", std::move(settings)}};
}

// More lenient than Recall: missing parts, unknown roles and unfit values are skipped and the rest
// is loaded. A snapshot of another model therefore brings over just the settings that this model
// also has and accepts.
void AmplifierInstance::LoadSnapshot(const nlohmann::json& snapshot) {
    const auto name = snapshot.find("device_name");
    if (name != snapshot.end() && name->is_string()) deviceManager_->SetDeviceName(*name);
    const auto settings = snapshot.find("settings");
    if (settings == snapshot.end() || !settings->is_object()) return;
    for (const auto& [role, value] : settings->items()) {
        const auto setting = settings_.find(role);
        if (setting != settings_.end() && setting->second->AcceptsSetting(value)) {
            setting->second->LoadSetting(value);
        }
    }
}

// An instance without hardware answers too, so a soft reset completes on a virtual device.
bool AmplifierInstance::AnswersSoftReset() {
    std::lock_guard lock(context_->Mutex());
    return !hardware_ || !hardware_->IgnoresSoftReset();
}

// Without hardware a job fails, in contrast to the soft reset. All conditions are tested under one
// lock, so they refer to the same moment.
bool AmplifierInstance::JobsSucceed() {
    std::lock_guard lock(context_->Mutex());
    return hardware_ && hardware_->Present() && !hardware_->Incompatible() &&
           !hardware_->FailJobs();
}

bool AmplifierInstance::HardwareLive() {
    std::lock_guard lock(context_->Mutex());
    return hardware_ && hardware_->Present() && !hardware_->Incompatible();
}

// Returns the local object, or the device's counterpart once one is bound. Null means that the
// model lacks the role or that the device does not confirm it.
std::shared_ptr<OCAModel::IOcaRoot> AmplifierInstance::FindByRole(const std::string& role) {
    const auto found = byRole_.find(role);
    if (found == byRole_.end()) return nullptr;
    const auto remote = Remote();
    if (!remote) return found->second;
    // The bound device's object at the role's object number, if it reports that role.
    std::shared_ptr<OCAModel::IOcaRoot> object;
    try {
        object =
            remote
                ->GetObject(OCAModel::OcaObjectIdentification(found->second->GetObjectNumber(), {}))
                .lock();
    } catch (const OCAModel::IOcaDevice::ObjectNotFoundException&) {
        return nullptr;
    }
    std::string reported;
    // Equal numbers alone prove nothing: a device with a different tree may have another object
    // there. The role it reports has to match the one asked for.
    if (!object || object->GetRole(reported) != OCAModel::OcaStatusOK || reported != role) {
        return nullptr;
    }
    return object;
}

void AmplifierInstance::Drift() {
    // Temperatures move only on hardware that is present and compatible; a virtual instance keeps
    // its values.
    if (!HardwareLive()) return;
    for (const auto& drift : drifters_) drift();
}

}  // namespace SimulatedAmp

namespace SimulatedAmp {

namespace {

// Legacy frames carry every value as text; newer writers may use JSON types.
std::optional<bool> legacyBool(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    // Any integer but 0 is true, so the number 2 is true while the text "2" below is not
    // recognized.
    if (value.is_number_integer()) return value.get<long long>() != 0;
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text == "true" || text == "1") return true;
        if (text == "false" || text == "0") return false;
    }
    return std::nullopt;
}

// Seconds since 1970 as the legacy import writes them: a decimal text (or a number).
std::optional<std::uint64_t> legacySeconds(const nlohmann::json& value) {
    // JSON numbers below zero are not unsigned and, being no text either, end as no value on the
    // next line.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    // The largest 64-bit value has 20 digits. Requiring digits only matters because stoull would
    // also accept leading spaces and a sign, and would turn "-1" into a huge number.
    if (text.empty() || text.size() > 20 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    try {
        return std::stoull(text);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

std::optional<float> legacyFloat(const nlohmann::json& value) {
    if (value.is_number()) return value.get<float>();
    if (value.is_string()) {
        try {
            std::size_t used = 0;
            const float number = std::stof(value.get<std::string>(), &used);
            // The whole text has to be a number: "-6.5" uses all 4 characters and counts, while
            // "-6 dB" stops after 2 of 5 and gives no value. Text without any number makes stof
            // throw, which ends in no value as well.
            if (used == value.get_ref<const std::string&>().size()) return number;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

}  // namespace

// Applies what it can read from a frame and passes over the rest without an error. The identifier
// is taken in any case, even if the frame is no object.
void AmplifierInstance::ApplyLegacyFrame(const std::string& identifier,
                                         const nlohmann::json& frame) {
    {
        std::lock_guard lock(context_->Mutex());
        identifier_ = identifier;
    }
    if (!frame.is_object()) return;
    const auto name = frame.find("name");
    if (name != frame.end() && name->is_string()) deviceManager_->SetDeviceName(*name);
    const auto channels = frame.find("channels");
    if (channels == frame.end() || !channels->is_array()) return;
    // Bounded by both sides: surplus channels in the frame are ignored, and channels it lacks keep
    // their values. The position in the array is the channel number in the role.
    for (std::size_t n = 0; n < channels->size() && n < static_cast<std::size_t>(model_.channels);
         ++n) {
        const auto& channel = (*channels)[n];
        if (!channel.is_object()) continue;
        const std::string r = "Dev.Channels." + std::to_string(n);
        const auto label = channel.find("name");
        if (label != channel.end() && label->is_string()) {
            std::dynamic_pointer_cast<StringActuator>(FindByRole(r + ".Label"))
                ->SetSetting(label->get<std::string>());
        }
        const auto mute = channel.find("mute");
        if (mute != channel.end()) {
            // A value that cannot be read as a flag leaves the mute as it is.
            if (const auto value = legacyBool(*mute)) {
                std::dynamic_pointer_cast<BooleanActuator>(FindByRole(r + ".Mute"))
                    ->SetSetting(*value);
            }
        }
        const auto calibrated = channel.find("last_calibrated");
        if (calibrated != channel.end()) {
            const auto time = std::dynamic_pointer_cast<Uint64Sensor>(
                FindByRole(r + ".ToneGuard.LastCalibrationTime"));
            const auto seconds = legacySeconds(*calibrated);
            // The sensor exists only in models with ToneGuard, so it can be null here. The time is
            // written with Simulate, as the calibration job does.
            if (time && seconds) time->Simulate(*seconds);
        }
        const auto attenuation = channel.find("attenuation");
        if (attenuation != channel.end()) {
            // Accepts a number or a text that is entirely a number; otherwise the attenuation
            // stays unchanged.
            if (const auto value = legacyFloat(*attenuation)) {
                std::dynamic_pointer_cast<GainActuator>(FindByRole(r + ".Attenuation"))
                    ->SetGain(*value);
            }
        }
    }
}

}  // namespace SimulatedAmp
