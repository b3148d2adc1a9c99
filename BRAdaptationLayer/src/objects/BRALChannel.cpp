/*
 * Ties an amplifier channel's OCA objects to named properties and exchanges them with clients as
 * JSON. The creation step looks the objects up by role path, builds the bindings and then
 * subscribes to the device, so that events meet a finished channel. Reads combine the frame's
 * summary, live bindings and stored application data; writes go to the bindings first and then to
 * the stored data. Device events come back through the handlers at the end, which send changes to
 * the listener and mark the frame dirty. Calibration and impedance sweep are started by moving a
 * device switch, and their result is sent when that switch reports a final position.
 */
#include "objects/BRALChannel.hpp"

#include <chrono>

#include "BRALEvent.hpp"
#include "IOcaBlock.hpp"
#include "Logger.hpp"
#include "configuration/IBremImpedanceSweepHistoryAccessor.hpp"
#include "device/IDeviceInstance.hpp"
#include "device/IDeviceManager.hpp"
#include "objects/BRALFrame.hpp"
#include "objects/BremOcaProperty.hpp"
#include "objects/DeviceEventGuard.hpp"
#include "objects/FrameLock.hpp"

namespace BRAL {

namespace {

using DeviceLayer::DeviceState;

// A change of one of these three also sends the frame's monitoring values, see propertyChanged.
// The reason texts are left out, so a new reason by itself sends the channel's change only.
bool isStatusName(const std::string& name) {
    return name == "mon_amp_status" || name == "mon_signal_status" || name == "mon_load_status";
}

// The six values monitoringJSON returns. The channel also binds "mon_frame_status" and
// "mon_frame_reason", but those describe the device and are left out here.
bool isMonitoringName(const std::string& name) {
    return isStatusName(name) || name == "mon_amp_reason" || name == "mon_signal_reason" ||
           name == "mon_load_reason";
}

// Every collected text followed by ". ".
std::string collected(const std::vector<std::string>& failures) {
    std::string text;
    for (const auto& failure : failures) text += failure + ". ";
    return text;
}

}  // namespace

// One list serves toJSON, update and recallJSON, so a key added here is reported, accepted and
// restored together. The static is built on the first call and the reference stays valid from then
// on.
const std::vector<std::string>& BRALChannel::storedKeys() {
    static const std::vector<std::string> keys{"flexi_input_method",
                                               "flexi_burst_pow",
                                               "flexi_peak_curr",
                                               "flexi_peak_pow",
                                               "flexi_aes_pow",
                                               "flexi_rms_volt",
                                               "ptg2_support",
                                               "enabled_analyser",
                                               "last_impedance_sweep",
                                               "model",
                                               "sensitivity",
                                               "amp_max_out_voltage",
                                               "flexi_amp_max_out_voltage",
                                               "flexi_protected",
                                               "tags",
                                               "zone"};
    return keys;
}

// Reads the object number at once, because the block is held weakly and may be gone when the
// number is asked for. Both pointers are dereferenced, so they must not be null; create checks
// that first.
BRALChannel::BRALChannel(std::string id, const std::shared_ptr<BRALFrame>& frame,
                         const std::shared_ptr<OCAModel::IOcaBlock>& block)
    : BRALDeviceObject(Kind::Channel, std::move(id), frame->device(), frame->changeCount()),
      frame_(frame),
      block_(block),
      blockObjectNumber_(block->GetObjectNumber()) {}

// The steps depend on each other: the event proxy needs a weak pointer to a channel that is
// already shared, and building the bindings needs the proxy, since FindJobObjects registers the
// job switches with it.
std::shared_ptr<BRALChannel> BRALChannel::create(const std::shared_ptr<BRALFrame>& frame,
                                                 const std::string& id,
                                                 const std::shared_ptr<OCAModel::IOcaBlock>& block,
                                                 std::shared_ptr<RoleMap> roles) {
    if (!frame || !block) {
        throw BRALObjectException("Invalid frame and/or channel while creating channel.");
    }
    auto instance = frame->instance().lock();
    if (!instance) throw BRALObjectException("Invalid frame while creating channel.");
    std::string role;
    // The role is the prefix of the channel's object paths. Without it no binding could be looked
    // up, so the failure is raised before a channel exists.
    if (block->GetRole(role) != OCAModel::OcaStatusOK) {
        throw BRALObjectException("Invalid channel status while creating channel.");
    }
    auto channel = std::make_shared<BRALChannel>(id, frame, block);
    channel->eventProxy_ = std::make_shared<BRALDeviceInstanceEventProxy>(
        frame->context(), frame->deviceId(), frame->instanceId(),
        std::weak_ptr<IBRALDeviceEventHandler>(channel));
    // A caller that creates several channels can pass one map and spare a new build for each.
    if (!roles) roles = RoleMap::build(*instance);
    try {
        channel->BuildBindings(*frame, role, *roles);
    } catch (const BremOcaPropertyException& e) {
        channel->RaisePropertyFailure(e);
    }
    // Watching starts when the list of bindings is complete, and device events are subscribed
    // last, when the job switches are known too.
    for (const auto& property : channel->properties_) channel->subscribe(property->propertyName());
    channel->eventProxy_->subscribeDeviceEvents();
    return channel;
}

// The order of the calls is the order of properties_, and thereby the order in which toJSON reads
// the bindings and update writes them.
void BRALChannel::BuildBindings(BRALFrame& frame, const std::string& r, const RoleMap& roles) {
    const auto add = [this](std::shared_ptr<IBremOcaProperty> property) {
        properties_.push_back(std::move(property));
    };
    // Joins prefix and suffix: with the role "Ch1", at(".Mute") looks up "Ch1.Mute".
    const auto at = [&](const std::string& suffix) { return roles.find(r + suffix); };
    const auto text = [](const char* name, std::string value) {
        return std::make_shared<StaticTextProperty>(name, std::move(value));
    };
    // The part of the identifier after its last dot becomes "channel_id": "amp.2" has the dot at
    // index 3 and gives "2". An identifier without a dot is used whole.
    const auto lastDot = id_.rfind('.');

    add(text("frame_type", "vosk"));
    add(std::make_shared<StringActuatorProperty>("name", at(".Label")));
    add(std::make_shared<StringSensorProperty>("mod_label", at(".ModuleName")));
    add(std::make_shared<StringSensorProperty>("dsp_label", at(".DspName")));
    // Looked up without the channel's prefix, because this status belongs to the whole device; the
    // channels of one device share it.
    add(std::make_shared<BremOcaStatusSensorProperty>("mon_frame_status",
                                                      roles.find("Dev.Status.Status")));
    add(std::make_shared<StringSensorProperty>("mon_frame_reason",
                                               roles.find("Dev.Status.StatusReason")));
    // Start values only. toJSON calls Routing after it has read the bindings, which overwrites
    // both.
    add(text("routed_name", "Unrouted"));
    add(text("routing", "unrouted"));
    add(text("channel_id", lastDot == std::string::npos ? id_ : id_.substr(lastDot + 1)));
    add(std::make_shared<BremOcaStatusSensorProperty>("mon_amp_status", at(".Status.Status")));
    add(std::make_shared<StringSensorProperty>("mon_amp_reason", at(".Status.StatusReason")));
    add(std::make_shared<BremOcaStatusSensorProperty>("mon_load_status", at(".Status.LoadStatus")));
    add(std::make_shared<StringSensorProperty>("mon_load_reason", at(".Status.LoadStatusReason")));
    add(std::make_shared<BremOcaStatusSensorProperty>("mon_signal_status",
                                                      at(".Status.SignalStatus")));
    add(std::make_shared<StringSensorProperty>("mon_signal_reason",
                                               at(".Status.SignalStatusReason")));
    add(std::make_shared<BooleanActuatorProperty>("mute", at(".Mute")));
    add(std::make_shared<LevelSensorProperty>("gain", at(".AmpGain")));
    add(std::make_shared<GainProperty>("attenuation", at(".Attenuation")));
    add(std::make_shared<FloatSensorProperty>("threshold", at(".PeakLimiter.Threshold")));
    add(std::make_shared<FloatSensorProperty>("actual_vpl_threshold",
                                              at(".PeakLimiter.ActualThreshold")));
    add(std::make_shared<SwitchProperty>("profile", at(".PeakLimiter.Profile")));
    add(std::make_shared<Uint8SensorProperty>("temperature", at(".Status.TempLevel")));
    // The job switches are looked up only with tone guard support. On other frames they stay
    // empty, and starting either job, the sweep included, raises in StartJob.
    if (frame.supportsToneGuard()) {
        FindJobObjects(r, roles);
        add(std::make_shared<BooleanActuatorProperty>("enabled_tones", at(".ToneGuard.Enabled")));
        add(std::make_shared<Uint64SensorProperty>("last_calibrated",
                                                   at(".ToneGuard.LastCalibrationTime")));
        // The "t1_" names read the low tone and the "t2_" names the high one: "t1_frequency" is
        // found at the role followed by ".ToneGuard.Low.Frequency".
        const std::string low = ".ToneGuard.Low";
        const std::string high = ".ToneGuard.High";
        add(std::make_shared<FloatActuatorProperty>("t1_cable_resistance",
                                                    at(low + ".CableImpedance")));
        add(std::make_shared<FloatSensorProperty>("t1_read_impedance", at(low + ".ReadImpedance")));
        add(std::make_shared<FloatActuatorProperty>("t1_frequency", at(low + ".Frequency")));
        add(std::make_shared<FloatActuatorProperty>("t1_ref_impedance",
                                                    at(low + ".ReferenceImpedance")));
        add(std::make_shared<FloatActuatorProperty>("t1_upper_threshold",
                                                    at(low + ".UpperThreshold")));
        add(std::make_shared<FloatActuatorProperty>("t1_lower_threshold",
                                                    at(low + ".LowerThreshold")));
        add(std::make_shared<FloatActuatorProperty>("t1_amplitude", at(low + ".Amplitude")));
        add(std::make_shared<FloatActuatorProperty>("t1_factor", at(low + ".Factor")));
        add(std::make_shared<FloatActuatorProperty>("t2_cable_resistance",
                                                    at(high + ".CableImpedance")));
        add(std::make_shared<FloatSensorProperty>("t2_read_impedance",
                                                  at(high + ".ReadImpedance")));
        add(std::make_shared<FloatActuatorProperty>("t2_frequency", at(high + ".Frequency")));
        add(std::make_shared<FloatActuatorProperty>("t2_amplitude", at(high + ".Amplitude")));
        add(std::make_shared<FloatActuatorProperty>("t2_ref_impedance",
                                                    at(high + ".ReferenceImpedance")));
        add(std::make_shared<FloatActuatorProperty>("t2_upper_threshold",
                                                    at(high + ".UpperThreshold")));
        add(std::make_shared<FloatActuatorProperty>("t2_lower_threshold",
                                                    at(high + ".LowerThreshold")));
        add(std::make_shared<FloatActuatorProperty>("t2_factor", at(high + ".Factor")));
    }
    // "bridged" is bound in both branches, live or as a fixed text, so bridgedJSON finds it on
    // frames without bridge support too.
    if (frame.supportsBridge()) {
        add(std::make_shared<BooleanSensorProperty>("bridged", at(".Bridged")));
        add(text("controls_bridge", "true"));
    } else {
        add(text("bridged", "false"));
        add(text("controls_bridge", "false"));
    }
    if (frame.supportsPowerPool()) {
        add(std::make_shared<FloatActuatorProperty>("flexi_desired_vpl",
                                                    at(".PowerPool.DesiredVPL")));
        // Reads the same object as "actual_vpl_threshold", under a second name that exists only
        // with power pool support.
        add(std::make_shared<FloatSensorProperty>("flexi_actual_vpl",
                                                  at(".PeakLimiter.ActualThreshold")));
        add(std::make_shared<FloatActuatorProperty>("flexi_crest_factor",
                                                    at(".PowerPool.CrestFactor")));
        add(std::make_shared<FloatActuatorProperty>("flexi_z_nominal_load",
                                                    at(".PowerPool.ZNominalLoad")));
    }
}

// ---- Listener and watching ----

void BRALChannel::setEventListener(std::weak_ptr<Common::IEventHandler> listener) {
    auto lock = Lock();
    SetListener(std::move(listener));
}

// Takes no lock here; create calls it for each binding while the frame already holds its lock.
void BRALChannel::subscribe(const std::string& name) {
    Watch(name);
}

void BRALChannel::unsubscribe(const std::string& name) {
    Unwatch(name);
}

// The dirty flag belongs to the frame. Once the frame is gone there is nothing left to mark.
void BRALChannel::MarkFrameDirty() {
    if (auto frame = frame_.lock()) frame->setDirty(true);
}

// ---- JSON ----

void BRALChannel::Routing(nlohmann::json& out, std::vector<std::string>& failures) {
    // A name that is not bound, cannot be read or is not a string stays empty and counts as not
    // set. `out` is therefore filled even after read failures, and the caller decides what to do
    // with the collected texts.
    std::string label, module, dsp;
    for (const auto& property : properties_) {
        const auto& name = property->propertyName();
        std::string* target = name == "name"        ? &label
                              : name == "mod_label" ? &module
                              : name == "dsp_label" ? &dsp
                                                    : nullptr;
        if (!target) continue;
        try {
            const auto value = BindingJSON(*property);
            const auto found = value.find(name);
            if (found != value.end() && found->is_string()) *target = found->get<std::string>();
        } catch (const BremOcaPropertyException& e) {
            failures.push_back(FailureText(e));
        }
    }
    // The label wins over the other two names. Without a label, module "M1" and DSP "D2" give
    // "M1.D2"; if only one of these is set, the channel counts as unrouted.
    if (!label.empty()) {
        out["routed_name"] = label;
        out["routing"] = "primary";
    } else if (!module.empty() && !dsp.empty()) {
        out["routed_name"] = module + "." + dsp;
        out["routing"] = "primary";
    } else {
        out["routed_name"] = "Unrouted";
        out["routing"] = "unrouted";
    }
}

// Builds the answer in layers: the frame's summary, the bindings, the stored data and the routing.
// Read failures are collected and raised at the end, so that the message names all of them; no
// partial answer is returned.
nlohmann::json BRALChannel::toJSON() {
    auto lock = Lock();
    auto frame = frame_.lock();
    if (!frame) throw BRALChannelException(id_, "Invalid frame while reading channel information.");
    nlohmann::json result = nlohmann::json::object();
    result["id"] = id_;
    const auto summary = frame->summaryJSON();
    if (summary.is_object()) {
        for (const auto& [key, value] : summary.items()) result[key] = value;
    }
    std::vector<std::string> failures;
    for (const auto& property : properties_) {
        try {
            property->toJSON(result);
        } catch (const BremOcaPropertyException& e) {
            failures.push_back(FailureText(e));
        }
    }
    if (storedJSON_.is_object()) {
        // Stored values only fill names that no earlier layer has written, so a value from the
        // device or the frame takes precedence over a stored one.
        for (const auto& key : storedKeys()) {
            const auto found = storedJSON_.find(key);
            if (found != storedJSON_.end() && !result.contains(key)) result[key] = *found;
        }
    }
    if (frame->supportsToneGuard()) result["ptg2_sequential_support"] = true;
    Routing(result, failures);
    if (!failures.empty()) throw BRALChannelException(id_, collected(failures));
    return result;
}

// toJSON takes the frame lock again while this method holds it, so the lock has to allow re-entry
// by the same thread. Without a frame there is no key, and toJSON would raise.
void BRALChannel::appendJSONText(std::string& out) {
    auto lock = Lock();
    auto frame = frame_.lock();
    const auto key = frame ? frame->KeptKey() : std::nullopt;
    AppendKeptJSONText(out, listingText_, key, [this] { return toJSON(); });
}

void BRALChannel::update(const nlohmann::json& json) {
    auto lock = Lock();
    // Noted before anything is written, so that the note also covers an update that raises
    // halfway.
    changes_->note();
    if (!json.is_object()) return;
    std::vector<std::string> failures;
    for (const auto& property : properties_) {
        // Bindings the request does not name are left alone, which lets a client send just the
        // values it changes.
        if (!json.contains(property->propertyName())) continue;
        try {
            property->fromJSON(json);
        } catch (const BremOcaPropertyException& e) {
            failures.push_back(FailureText(e));
        }
        // Reached after a failed write as well, so the frame is marked for each binding the
        // request named.
        MarkFrameDirty();
    }
    // A failing binding does not stop those after it, but it keeps the stored keys from being
    // copied. If "mute" is written and "attenuation" fails, the mute stays, the stored data is
    // unchanged and the failure is raised.
    if (!failures.empty()) throw BRALChannelException(id_, collected(failures));
    CopyStoredKeys(json, storedJSON_, storedKeys(), [this] { MarkFrameDirty(); });
}

// Starts as null and becomes an object with the first value read, so a caller can tell "nothing
// monitored" from an empty object. Failures go to RaisePropertyFailure one by one here, not
// collected as in toJSON.
nlohmann::json BRALChannel::monitoringJSON() {
    auto lock = Lock();
    nlohmann::json result;
    for (const auto& property : properties_) {
        const auto& name = property->propertyName();
        if (!isMonitoringName(name)) continue;
        try {
            auto value = BindingJSON(*property);
            if (result.is_null()) result = nlohmann::json::object();
            // The lookup on a non-const JSON value adds a missing key as null, so a binding that
            // wrote nothing under its name is reported as null.
            result[name] = value[name];
        } catch (const BremOcaPropertyException& e) {
            RaisePropertyFailure(e);
        }
    }
    return result;
}

// Answers with the binding's object, the value under its name "bridged", and not with the bare
// value. Without such a binding the answer is null.
nlohmann::json BRALChannel::bridgedJSON() {
    auto lock = Lock();
    auto property = FindProperty("bridged");
    if (!property) return nullptr;
    return BindingJSON(*property);
}

// Works on a copy, so the identifier does not enter the stored data itself. A channel with nothing
// stored still gives an object holding its "id".
nlohmann::json BRALChannel::storeJSON() {
    nlohmann::json stored = storedJSON_.is_object() ? storedJSON_ : nlohmann::json::object();
    stored["id"] = id_;
    return stored;
}

void BRALChannel::recallJSON(const nlohmann::json& json) {
    changes_->note();
    // Cleared first, so that a recall replaces the stored data: keys the project does not contain
    // disappear instead of keeping their former values. Unlike update, the copy gets no callback
    // and does not mark the frame dirty.
    storedJSON_ = nullptr;
    CopyStoredKeys(json, storedJSON_, storedKeys());
}

nlohmann::json BRALChannel::settingJSON(const std::string& name) {
    // The actuators' values; the peak limiter profile is no setting of the project.
    return SettingJSON(name, [&](const OCAModel::IOcaRoot* object) {
        // The cast gives null for an object that is no actuator and for a null pointer, so both
        // are refused.
        return name != "profile" && dynamic_cast<const OCAModel::IOcaActuator*>(object);
    });
}

// ---- Measurement jobs ----

namespace {

// Switch positions of a job: 0 finished, 1 start (to 4: running), 5 and above failed.
constexpr std::uint16_t kJobDone = 0;
constexpr std::uint16_t kJobStart = 1;
// The lowest failed position, so it is compared with >= and not for equality.
constexpr std::uint16_t kJobFailed = 5;

// Wall clock time in whole seconds, fractions cut off. It goes into the stored data and the sweep
// history, where the reading of a steady clock would mean nothing after a restart.
std::uint64_t secondsSinceEpoch() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

// The switch has no default case, so that a compiler can warn when a new kind is not named. The
// last return covers values outside the enumeration.
const char* BRALChannel::JobName(JobKind kind) {
    switch (kind) {
        case JobKind::ToneGuardCalibration:
            return "ToneGuard";
        case JobKind::ImpedanceSweep:
            return "ImpedanceSweep";
    }
    return "(Unknown)";
}

// Needs the event proxy, so create sets that up before it builds the bindings.
void BRALChannel::FindJobObjects(const std::string& role, const RoleMap& roles) {
    const auto find = [&](JobKind kind, const std::string& suffix) {
        auto& job = JobOf(kind);
        auto object = roles.find(role + suffix).lock();
        // Empty when the object is missing or is not a switch; StartJob then raises for this kind.
        job.jobSwitch = std::dynamic_pointer_cast<OCAModel::IOcaSwitch>(object);
        // Zero stands for "no object": it is not watched here, and objectChanged passes over it.
        job.objectNumber = object ? object->GetObjectNumber() : 0;
        if (job.objectNumber != 0) eventProxy_->watchObjectNumber(job.objectNumber);
    };
    find(JobKind::ToneGuardCalibration, ".ToneGuard.Calibration");
    find(JobKind::ImpedanceSweep, ".ImpedanceSweep.Measurement");
    // This sensor may be missing. A sweep can still be started and answered then, but CompleteJob
    // records no readings.
    sweepDataSensor_ = std::dynamic_pointer_cast<OCAModel::IOcaVoskImpedanceSweepDataSensor>(
        roles.find(role + ".ImpedanceSweep.Data").lock());
}

// The path names the request status in general, the object the request itself: for request "r1"
// that finished, the object is {"id": "r1", "status": "done"}. The status is "done" or "fail".
void BRALChannel::SendRequestStatus(const std::string& requestId, const std::string& status) {
    const nlohmann::json path = {{"type", "requests"}, {"attr", "status"}};
    const nlohmann::json object = {{"id", requestId}, {"status", status}};
    Send(BRALEvent::change(path, object));
}

void BRALChannel::startToneGuardCalibration(const std::string& requestId) {
    auto lock = Lock();
    StartJob(JobKind::ToneGuardCalibration, requestId);
}

void BRALChannel::startImpedanceSweep(const std::string& requestId,
                                      std::weak_ptr<IBremImpedanceSweepHistoryAccessor> recorder) {
    auto lock = Lock();
    // Kept weakly until the sweep ends. If the recorder is gone by then, the request is still
    // answered and only the history entry is left out.
    sweepRecorder_ = std::move(recorder);
    StartJob(JobKind::ImpedanceSweep, requestId);
}

// Expects the frame lock to be held. It does not wait for the measurement: the result arrives
// later through objectChanged and CompleteJob. A missing switch raises, while a switch that
// refuses the start is answered with "fail".
void BRALChannel::StartJob(JobKind kind, const std::string& requestId) {
    auto& job = JobOf(kind);
    auto jobSwitch = job.jobSwitch.lock();
    if (!jobSwitch) throw BRALChannelException(id_, "ToneGuardStatus OCA object does not exist");
    std::uint16_t position = kJobStart;
    bool enabled = false;
    // A switch whose state cannot be read is treated as one that refuses the start.
    if (jobSwitch->GetPositionEnabled(position, enabled) != OCAModel::OcaStatusOK) enabled = false;
    if (!enabled) {
        // The device refuses a start while its job runs; that job keeps its request, whose
        // result is still to come.
        SendRequestStatus(requestId, "fail");
        return;
    }
    // Stored before the switch moves, so that the event the move causes finds the request it
    // belongs to.
    job.requestId = requestId;
    jobSwitch->SetPosition(kJobStart);
    ZLOG(Logger::LogLevel::Info) << "Starting ToneGuard " << JobName(kind)
                                 << " for channel: " << id_;
}

// Compares the changed object with the switches of both jobs and completes at most one. Changes of
// other objects are ignored.
void BRALChannel::objectChanged(OCAModel::OcaONo objectNumber,
                                const std::shared_ptr<Common::IEvent>&) {
    OnDeviceEvent([&](FrameLock&) {
        for (const auto kind : kJobKinds) {
            const auto watched = JobOf(kind).objectNumber;
            if (watched != 0 && objectNumber == watched) {
                CompleteJob(kind);
                return;
            }
        }
    });
}

// Called under the frame lock for each change of the job's switch, so it also sees the
// intermediate positions. Position 0 ends the job as done, 2 leaves it running and 6 ends it as
// failed.
void BRALChannel::CompleteJob(JobKind kind) {
    auto& job = JobOf(kind);
    auto jobSwitch = job.jobSwitch.lock();
    std::uint16_t position = kJobFailed, min = 0, max = 0;
    // A switch that is gone, or whose position cannot be read, counts as failed: the client
    // would otherwise wait for the result for ever.
    if (!jobSwitch || jobSwitch->GetPosition(position, min, max) != OCAModel::OcaStatusOK) {
        position = kJobFailed;
    }
    // Still running: the request identifier is kept for the event that brings the final position.
    if (position != kJobDone && position < kJobFailed) return;
    // Taken out before the outcome is looked at, so that success and failure both leave the job
    // without a request.
    const auto requestId = job.requestId;
    job.requestId.clear();
    if (position >= kJobFailed) {
        SendRequestStatus(requestId, "fail");
        return;
    }
    // A calibration leaves no readings to fetch, so its request ends here; the rest is for the
    // sweep.
    if (kind == JobKind::ToneGuardCalibration) {
        SendRequestStatus(requestId, "done");
        return;
    }
    const auto finished = secondsSinceEpoch();
    // The stored data is null until something is stored, and again after a recall that brings
    // nothing.
    if (!storedJSON_.is_object()) storedJSON_ = nlohmann::json::object();
    storedJSON_["last_impedance_sweep"] = finished;
    // Sent before the readings are fetched, so the client's answer does not depend on the history.
    // Each return below leaves the request done and the time stored, just without a history entry.
    SendRequestStatus(requestId, "done");
    auto recorder = sweepRecorder_.lock();
    auto sensor = sweepDataSensor_.lock();
    if (!recorder || !sensor) return;
    OCAModel::OcaSensorReadingState state = OCAModel::OcaSensorReadingState::Unknown;
    // Readings are taken only when the sensor calls them valid; otherwise no sweep is added.
    if (sensor->GetReadingState(state) != OCAModel::OcaStatusOK ||
        state != OCAModel::OcaSensorReadingState::Valid) {
        return;
    }
    ImpedanceSweep sweep;
    if (sensor->GetReading(sweep.resistances, sweep.phases, sweep.frequencies) !=
        OCAModel::OcaStatusOK) {
        return;
    }
    // The same value as "last_impedance_sweep", so the history entry and the stored time match
    // exactly.
    sweep.timestamp = static_cast<std::int64_t>(finished);
    recorder->addSweep(id_, sweep);
}

// ---- Network status and device events ----

std::string BRALChannel::networkStatus() {
    // A channel whose frame is gone, or whose device the manager does not know, counts as offline
    // instead of raising. States without a case of their own count as online, including any added
    // to the enumeration later.
    auto frame = frame_.lock();
    if (!frame) return "offline";
    try {
        switch (frame->context().devices->GetDeviceState(frame->deviceId())) {
            case DeviceState::Virtual:
            case DeviceState::Offline:
                return "offline";
            case DeviceState::Incompatible:
                return "error";
            default:
                return "online";
        }
    } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
        return "offline";
    }
}

void BRALChannel::propertyChanged(const std::weak_ptr<IBremOcaProperty>& weakProperty,
                                  const std::shared_ptr<Common::IEvent>&) {
    OnDeviceEvent([&](FrameLock&) {
        // The binding may have been released between the device's event and this call; there is
        // nothing to report then.
        auto property = weakProperty.lock();
        if (!property) return;
        const auto& name = property->propertyName();
        // Without a listener no JSON is built, but the dirty mark at the end is still set.
        if (!Listener().expired()) {
            std::vector<BRALEvent::Change> events;
            auto frame = frame_.lock();
            // The frame's values are put ahead of the channel's own change, and both leave in one
            // event.
            if (isStatusName(name) && frame) {
                nlohmann::json path = {{"type", "frames"}, {"id", frame->id()}};
                events.push_back({std::move(path), frame->monitoringJSON()});
            }
            if (name == "bridged" && frame) frame->refreshBridged();
            auto object = ChangeOf(*property);
            // "routed_name" and "routing" are derived from these names, so the new pair is sent
            // along with the changed name.
            if (name == "mod_label" || name == "dsp_label") {
                std::vector<std::string> failures;
                Routing(object, failures);
                if (!failures.empty()) throw BRALChannelException(id_, collected(failures));
            }
            events.push_back({ChangePath(), std::move(object)});
            Send(BRALEvent::changes(events));
        }
        // Only actuators hold settings. A sensor changes by itself, and marking the frame for it
        // would make the project dirty with each new reading.
        if (BindsActuator(*property)) MarkFrameDirty();
    });
}

void BRALChannel::deviceUpdated() {
    OnDeviceEvent([&](FrameLock&) {
        if (Listener().expired()) return;
        // Sends the current status each time, without comparing it with the last one sent, so a
        // listener may receive the same status twice.
        SendChange({{"id", id_}, {"mon_network_status", networkStatus()}});
    });
}

}  // namespace BRAL
