/*
 * Parses the JSON body of a started job, picks a handler by its "method" and reports the outcome
 * as a status event under the job's id. Methods of the model are looked up first; another method
 * with a "frame_id" goes to a second table, whose handlers get the frame already resolved. An
 * unknown method, frame or channel ends the job without an event. Moving a frame between devices
 * goes through its stored settings and application data, and the registry is brought in line with
 * the device manager after devices were managed or unmanaged in bulk or replaced.
 */
#include "model/ModelRequests.hpp"

#include <map>
#include <vector>

#include "BRALEvent.hpp"
#include "BRALExceptions.hpp"
#include "device/IDeviceInstance.hpp"
#include "device/IDeviceManager.hpp"
#include "model/BRALOutOfSyncComparison.hpp"
#include "model/BRALPermMapSeqIDGenerator.hpp"
#include "model/FirmwareVersions.hpp"
#include "model/FrameRegistry.hpp"
#include "model/ModelEventAnnouncer.hpp"
#include "model/RequestIds.hpp"
#include "objects/BRALDeviceContext.hpp"
#include "objects/IBRALChannel.hpp"
#include "objects/IBRALFrame.hpp"

namespace BRAL {

namespace {

using nlohmann::json;

// The member `name` of a request, an integer, as decimal text; a request without it is a JSON
// error, one whose member is no integer the client's (BRALBadRequestException).
std::string integerText(const json& request, const char* name) {
    return integerIdText(request.at(name), name);
}

json requestStatus(const std::string& id, const std::string& status) {
    return json{{"id", id}, {"status", status}};
}

// The text of a request's "method"; "" when it has none or another value.
std::string methodOf(const json& request) {
    // A missing member and one that is no text both give "", which neither handler table holds, so
    // the lookup simply finds nothing.
    const auto method = request.find("method");
    return method != request.end() && method->is_string() ? method->get<std::string>()
                                                          : std::string();
}

}  // namespace

ModelRequests::ModelRequests(FrameRegistry& frames, ModelEventAnnouncer& events,
                             SweepRecorder sweepRecorder)
    : frames_(frames), events_(events), sweepRecorder_(std::move(sweepRecorder)) {}

void ModelRequests::Announce(const std::string& id, const std::string& status) {
    events_.announceRequestStatus(requestStatus(id, status));
}

void ModelRequests::execute(const std::string& body) {
    // The model's own methods win over a frame: {"id": 1, "method": "sync", "frame_id": 5} runs
    // the synchronisation and its "frame_id" is not looked at.
    static const std::map<std::string, Handler> kModelRequests{
        {"sync", &ModelRequests::Synchronisation},
        {"refresh", &ModelRequests::DiscoveryRefresh},
    };
    try {
        const auto request = json::parse(body);
        // The id is checked before any handler runs, so a job that could not be answered changes
        // nothing: 42 becomes "42", 4.5 is refused. `job` refers to `request`, which has to
        // outlive it; handlers therefore run to their end within this call.
        const Job job{request, integerText(request, "id")};
        const auto handler = kModelRequests.find(methodOf(request));
        if (handler != kModelRequests.end()) {
            (this->*handler->second)(job);
        } else if (request.contains("frame_id")) {
            FrameRequest(job);
        }
    } catch (const InternalErrorException&) {
        // Handlers are tried in order, so these two kinds leave unchanged before the wider ones
        // below can wrap them.
        throw;
    } catch (const BRALBadRequestException&) {
        throw;
    } catch (const BRALObjectException& e) {
        throw InternalErrorException(e.message());
    } catch (const std::exception& e) {
        // A body that does not parse and a member missing in an `at` call end up here.
        throw InternalErrorException(e.what());
    }
}

// ---- Requests of one frame ----

void ModelRequests::FrameRequest(const Job& job) {
    static const std::map<std::string, FrameHandler> kFrameRequests{
        {"set_power_status", &ModelRequests::SetPowerStatus},
        {"factory_reset", &ModelRequests::FactoryReset},
        {"set_mute", &ModelRequests::SetMute},
        {"assoc", &ModelRequests::Associate},
        {"dissoc", &ModelRequests::Dissociate},
        {"calibrate", &ModelRequests::Calibrate},
    };
    // The registry is asked with decimal text, so 7 finds the frame "7", while the text "7" is
    // refused as no integer. The job shares ownership of the frame, which keeps it alive for the
    // handler even if the registry drops it meanwhile.
    auto frame = frames_.frame(integerText(job.request, "frame_id"));
    if (!frame) return;
    const auto handler = kFrameRequests.find(methodOf(job.request));
    if (handler == kFrameRequests.end()) return;
    (this->*handler->second)(FrameJob{job.request, job.id, std::move(frame)});
}

namespace {

// The channel of the request's "channel_id" in the request's frame.
std::shared_ptr<IBRALChannel> channelOf(const json& request, const IBRALFrame& frame) {
    // Ids are compared as text, and only within this frame: the id of another frame's channel
    // gives null.
    const auto id = integerText(request, "channel_id");
    for (const auto& channel : frame.channels()) {
        if (channel->id() == id) return channel;
    }
    return nullptr;
}

bool hasOrigin(IBRALFrame& frame, const char* origin) {
    // A frame without the member yields null, which equals no text, so it has neither origin.
    return frame.toJSON().value("__origin__", json()) == origin;
}

// Runs `action` under the lock of the frame's device; false when the device is gone.
template <class Action>
bool underDeviceLock(const IBRALFrame& frame, Action&& action) {
    // The pointer is declared before the guard and so released after it: the device cannot be
    // destroyed while its own mutex is still locked here.
    auto device = frame.device().lock();
    if (!device) return false;
    std::lock_guard lock(*device->GetLock());
    action();
    return true;
}

}  // namespace

void ModelRequests::SetPowerStatus(const FrameJob& job) {
    // Just this one member is passed on, not the rest of the request. If it is missing, `at`
    // throws before the frame is touched and no "done" goes out.
    job.frame->update(json{{"power_status", job.request.at("power_status")}});
    Announce(job.id, "done");
}

void ModelRequests::FactoryReset(const FrameJob& job) {
    job.frame->softReset();
    Announce(job.id, "done");
}

void ModelRequests::SetMute(const FrameJob& job) {
    auto channel = channelOf(job.request, *job.frame);
    if (!channel) return;
    const auto& mute = job.request.at("mute");
    // Clients may send a boolean or a number: 0 is off, 1 and 0.5 are on. Any other kind makes the
    // conversion throw, which `execute` reports as an internal error.
    const bool on = mute.is_boolean() ? mute.get<bool>() : mute.get<double>() != 0;
    channel->update(json{{"mute", on}});
    Announce(job.id, "done");
}

void ModelRequests::Associate(const FrameJob& job) {
    auto with = frames_.frame(integerText(job.request, "with"));
    if (!with) return;
    // The target has to be a discovered frame, since its settings and data are overwritten. A
    // wrong origin is answered with "fail", whereas an unknown target gets no event.
    if (!hasOrigin(*with, "discovery")) {
        Announce(job.id, "fail");
        return;
    }
    AssociateFrames(job.frame, with);
    Announce(job.id, "done");
}

void ModelRequests::Dissociate(const FrameJob& job) {
    // The counterpart of the check in `Associate`: only a frame with the origin "esp" can give its
    // settings away to a virtual device.
    if (!hasOrigin(*job.frame, "esp")) {
        Announce(job.id, "fail");
        return;
    }
    DissociateFrame(job.frame);
    Announce(job.id, "done");
}

void ModelRequests::Calibrate(const FrameJob& job) {
    auto channel = channelOf(job.request, *job.frame);
    if (!channel) return;
    // Everything but "ptg2", a missing type included, starts an impedance sweep. No status is
    // announced here; the channel gets the job's id instead. The recorder is asked for at each
    // start, so a sweep uses the one in force at that time.
    if (job.request.value("calibration_type", json()) == "ptg2") {
        channel->startToneGuardCalibration(job.id);
    } else {
        channel->startImpedanceSweep(job.id, sweepRecorder_());
    }
}

void ModelRequests::AssociateFrames(const std::shared_ptr<IBRALFrame>& frame,
                                    const std::shared_ptr<IBRALFrame>& with) {
    // Both instances are pinned before anything is changed, so a device that is already gone
    // leaves both frames as they were.
    auto ours = frame->instance().lock();
    auto theirs = with->instance().lock();
    if (!ours || !theirs) return;
    Common::Bytes settings;
    // The settings pass through a local copy, so the two device locks are held one after the other
    // and never together. No lock order between devices is needed.
    if (!underDeviceLock(*frame, [&] { settings = ours->Store(); })) return;
    const auto data = frame->storeJSON();
    if (!underDeviceLock(*with, [&] { theirs->Recall(settings); })) return;
    with->recallJSON(data);
    // The old device is given up only once its settings and data have reached the other frame; the
    // returns above leave it managed. The synchronisation comes last because it has to see the
    // device list without it.
    backendDeviceManager().UnmanageDevice(frame->deviceId());
    with->publishUpdate();
    frames_.synchronize();
}

void ModelRequests::DissociateFrame(const std::shared_ptr<IBRALFrame>& frame) {
    auto instance = frame->instance().lock();
    if (!instance) return;
    Common::Bytes settings;
    // Settings and data are read before the virtual device is created, so nothing has to be undone
    // when the frame's device is gone.
    if (!underDeviceLock(*frame, [&] { settings = instance->Store(); })) return;
    const auto data = frame->storeJSON();
    auto& devices = backendDeviceManager();
    auto created = devices.CreateVirtualDevice(frame->deviceType());
    auto added = frames_.createFrame(created->GetUUID());
    {
        // The block ends the device lock before the frame recalls its data, as in
        // `AssociateFrames`, where frame data is also handled outside the lock.
        std::lock_guard lock(*created->GetLock());
        created->GetActiveInstance().instance->Recall(settings);
    }
    added->recallJSON(data);
    // The new device becomes managed only when it carries the settings and its frame the data. The
    // old frame changes its origin after that and stays in the registry.
    devices.ManageDevice(created->GetUUID());
    frame->update(json{{"__origin__", "discovery"}});
    added->publishUpdate();
    frame->publishUpdate();
}

// ---- Requests of the model ----

bool ModelRequests::FirmwareCompatible(const boost::uuids::uuid& uuid) {
    auto device = backendDeviceManager().GetDevice(uuid);
    std::lock_guard lock(*device->GetLock());
    const auto firmware = firmwareManagerOf(*device->GetActiveInstance().instance);
    // A device without a firmware manager counts as incompatible.
    return firmware && controllerMatchesDsp(componentVersions(*firmware));
}

void ModelRequests::DiscoveryRefresh(const Job& job) {
    auto& devices = backendDeviceManager();
    std::size_t errors = 0;
    for (const auto& uuid : devices.GetUnmanagedDeviceUUIDs()) {
        // The try block sits inside the loop so that one vanished device does not keep the others
        // from being managed.
        try {
            if (FirmwareCompatible(uuid)) {
                devices.ManageDevice(uuid);
            } else {
                // An incompatible device stays unmanaged and is only counted. With three devices,
                // of which one is incompatible and one vanishes, one is managed and "error_frames"
                // is 1.
                ++errors;
            }
        } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
            // Gone since the list was taken: neither managed nor an error.
        }
    }
    // Runs after the loop so that the devices just managed are covered. The project is marked as
    // changed only if frames came or went; a refresh that finds nothing leaves its state alone.
    const auto sync = frames_.synchronize();
    if (!sync.added.empty() || !sync.removed.empty()) {
        frames_.markListChanged();
        events_.announceProjectState(true);
    }
    json status = requestStatus(job.id, "done");
    status["discovery_report"] = {{"added_frames", sync.added.size()}, {"error_frames", errors}};
    events_.announceRequestStatus(status);
}

void ModelRequests::Synchronisation(const Job& job) {
    // Which side wins for every out-of-sync device: "udic" the project's settings, "udop" the
    // devices' own.
    static const std::map<std::string, DeviceLayer::OutOfSyncResolution> kResolutions{
        {"udic", DeviceLayer::OutOfSyncResolution::KeepProjectSettings},
        {"udop", DeviceLayer::OutOfSyncResolution::TakeDeviceSettings},
    };
    const auto step = job.request.value("status", json());
    // A status that is missing or no text selects no resolution, and as it equals neither "start"
    // nor "cancel" the job then ends without an event.
    const auto resolution =
        step.is_string() ? kResolutions.find(step.get<std::string>()) : kResolutions.end();
    if (step == "start") {
        const auto generator = frames_.idGenerator();
        // Starts as null and is filled by `compareFrames`. If it is still null or empty after all
        // frames, the answer carries no "diff_result", which tells the client that no differences
        // were found.
        json rows;
        const auto context = backendDeviceContext();
        for (const auto& [id, frame] : frames_.frames()) {
            if (auto comparison = createComparisonFrame(context, generator, frame->deviceId())) {
                compareFrames(rows, *frame, *comparison);
            }
        }
        auto status = requestStatus(job.id, "done");
        if (!rows.is_null() && !rows.empty()) status["diff_result"] = compactJSON(rows);
        events_.announceRequestStatus(status);
    } else if (resolution != kResolutions.end()) {
        auto& devices = backendDeviceManager();
        // The one choice is applied to each managed device; there is no choice per device.
        for (const auto& uuid : devices.GetManagedDeviceUUIDs()) {
            devices.ResolveOutOfSync(uuid, resolution->second);
        }
        Announce(job.id, "done");
    } else if (step == "cancel") {
        // "start" only compares, so there is nothing to take back here.
        Announce(job.id, "done");
    }
}

}  // namespace BRAL
