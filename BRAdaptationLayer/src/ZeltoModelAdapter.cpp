/*
 * Answers JSON queries and commands about frames and their channels, and keeps the frames in step
 * with the devices the device manager holds. Routes and requests hold modelMutex_ for their whole
 * run and take stateMutex_ only briefly inside it, to copy or change the frame map, listener,
 * generator, configuration or recalled data; the order is model before state. A project recall
 * runs in two steps: recall() parks the data, then rebuild() reserves the stored identifiers and
 * creates the frames, which pick up their parked data. Changes reach the client as events through
 * the listener.
 */
#include "ZeltoModelAdapter.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "BRALDeviceContext.hpp"
#include "BRALDeviceModelMap.hpp"
#include "BRALEvent.hpp"
#include "BRALExceptions.hpp"
#include "BRALFrame.hpp"
#include "BRALOutOfSyncComparison.hpp"
#include "BRALPermMapSeqIDGenerator.hpp"
#include "BremConfiguration.hpp"
#include "IBRALChannel.hpp"
#include "IOcaManagers.hpp"
#include "ImpedanceSweepCsvExporter.hpp"
#include "ImpedanceSweepJson.hpp"
#include "Logger.hpp"
#include "RequestIds.hpp"
#include "data/JsonNesting.hpp"
#include "device/IDeviceInstance.hpp"
#include "device/IDeviceLayer.hpp"
#include "device/IDeviceManager.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "project/IProjectManager.hpp"
#include "system/IZeltoBackend.hpp"

namespace BRAL {

namespace {

using nlohmann::json;

// The manager is fetched from the backend on each call, so the adapter holds no reference to it
// between calls.
DeviceLayer::IDeviceManager& deviceManager() {
    return Common::backendDeviceLayer()->GetDeviceManager();
}

// Runs a route and turns the failures of frames and channels into errors the client sees.
template <class Body>
auto guarded(Body&& body) -> decltype(body()) {
    // Only BRALObjectException is translated. Other errors, such as the one json::parse throws for
    // malformed text, leave the route unchanged. The body's result type is passed on, so void
    // bodies work as well.
    try {
        return body();
    } catch (const BRALObjectException& e) {
        throw InternalErrorException(e.message());
    }
}

// The member `name` of a request, an integer, as decimal text; a request without it is a JSON
// error, one whose member is no integer the client's (BRALBadRequestException).
std::string integerText(const json& request, const char* name) {
    return integerIdText(request.at(name), name);
}

json requestStatus(const std::string& id, const std::string& status) {
    return json{{"id", id}, {"status", status}};
}

// Channel number of a channel block role "Dev.Channels.N"; blocks named otherwise sort last.
unsigned long long channelNumberOf(const std::string& role) {
    static const std::string prefix = "Dev.Channels.";
    // The prefix counts only at the very start of the role. "Dev.Channels.12" gives 12, while
    // "Dev.Channels." and "Dev.Channels.2.Gain" give ULLONG_MAX.
    if (role.rfind(prefix, 0) != 0) return ULLONG_MAX;
    const auto digits = role.substr(prefix.size());
    // The digits are checked first because std::stoull alone is more lenient: it would read
    // "2.Gain" as 2 and accept a leading sign or blanks.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return ULLONG_MAX;
    }
    try {
        return std::stoull(digits);
    } catch (const std::exception&) {
        // Reached when the digits form a number too large for the type; such a role sorts last
        // like any other without a usable number.
        return ULLONG_MAX;
    }
}

// Identifiers are texts; data that passed through other writers may hold them as numbers.
bool isIdentifier(const json& id) {
    // A fraction such as 7.0 is stored as a floating-point number and is not accepted as an
    // identifier.
    return id.is_string() || id.is_number_integer();
}
std::string identifierText(const json& id) {
    // The number 7 and the text "7" both become 7. Strings must not go through dump(), which would
    // put quotes around them.
    return id.is_string() ? id.get<std::string>() : id.dump();
}

}  // namespace

ZeltoModelAdapter::ZeltoModelAdapter()
    : modelMutex_(std::make_shared<std::mutex>()),
      idGenerator_(std::make_shared<BRALPermMapSeqIDGenerator>(1)) {}

void ZeltoModelAdapter::setConfiguration(std::weak_ptr<BremConfiguration> configuration) {
    std::lock_guard state(stateMutex_);
    configuration_ = std::move(configuration);
}

// ---- Frames map and listener ----

ZeltoModelAdapter::FrameMap ZeltoModelAdapter::Frames() const {
    // Callers get a copy of the map whose shared pointers keep the frames alive. They can
    // therefore call into frames without holding stateMutex_, and the map may change while they
    // iterate.
    std::lock_guard state(stateMutex_);
    return frames_;
}

std::shared_ptr<IBRALFrame> ZeltoModelAdapter::FindFrame(const std::string& id) const {
    std::lock_guard state(stateMutex_);
    const auto found = frames_.find(id);
    return found == frames_.end() ? nullptr : found->second;
}

// Searches the channels of one frame after another and returns the first match, or null when no
// frame has such a channel.
std::shared_ptr<IBRALChannel> ZeltoModelAdapter::FindChannel(const std::string& id) const {
    for (const auto& [frameId, frame] : Frames()) {
        for (const auto& channel : frame->channels()) {
            if (channel->id() == id) return channel;
        }
    }
    return nullptr;
}

std::weak_ptr<Common::IEventHandler> ZeltoModelAdapter::Listener() const {
    std::lock_guard state(stateMutex_);
    return listener_;
}

// Stores the listener for frames created later, which read it in createFrame, and then hands it to
// the frames that exist already. The frames are called after stateMutex_ is released. Both callers
// hold modelMutex_.
void ZeltoModelAdapter::SetListener(std::weak_ptr<Common::IEventHandler> listener) {
    {
        std::lock_guard state(stateMutex_);
        listener_ = listener;
    }
    for (const auto& [id, frame] : Frames()) {
        try {
            frame->setEventListener(listener);
        } catch (const BRALObjectException&) {
            // A frame whose device is gone has nothing left to report.
        }
    }
}

void ZeltoModelAdapter::setEventListener(std::weak_ptr<Common::IEventHandler> listener) {
    std::lock_guard model(*modelMutex_);
    SetListener(std::move(listener));
}

void ZeltoModelAdapter::clearEventListener(std::weak_ptr<Common::IEventHandler> listener) {
    std::lock_guard model(*modelMutex_);
    const auto current = Listener();
    // Two weak pointers with neither ordered before the other share the same owner, and this
    // comparison works even after the object has expired. A late clear from a listener that has
    // been replaced meanwhile thus leaves the new one in place.
    if (current.owner_before(listener) || listener.owner_before(current)) return;
    // Calls SetListener and not setEventListener, because modelMutex_ is a plain std::mutex
    // already held here and locking it again would deadlock.
    SetListener({});
}

void ZeltoModelAdapter::RemoveAllFrames() {
    // Declared before the lock guard so that it is destroyed after it: the frames are released
    // once stateMutex_ is free again, not while it is held.
    FrameMap removed;
    std::lock_guard state(stateMutex_);
    removed.swap(frames_);
}

// ---- Events ----

void ZeltoModelAdapter::announceProjectState(bool dirty) {
    if (dirty) {
        // exchange returns the previous value, so of several dirty reports only the first is
        // delivered. The next one goes out after an up-to-date report or a rebuild has reset the
        // flag.
        if (!dirtyAnnounced_.exchange(true)) deliver(Listener(), BRALEvent::projectDirty());
        return;
    }
    dirtyAnnounced_ = false;
    deliver(Listener(), std::make_shared<BRALEvent>("project_up_to_date"));
}

void ZeltoModelAdapter::announceUiStates(const json& uiStates) {
    const json path = {{"type", "ui_states"}, {"id", "1"}};
    // The event text is the content type followed directly by this JSON, with no separator.
    // "events" is an array with a single entry that pairs the path with the new content.
    const json body = {{"type", "ui_states"},
                       {"id", "1"},
                       {"events", json::array({{{"path", path}, {"obj", uiStates}}})}};
    deliver(Listener(), std::make_shared<BRALEvent>("application/json" + compactJSON(body)));
}

void ZeltoModelAdapter::SendRequestStatus(const json& status) {
    const json path = {{"type", "requests"}, {"attr", "status"}};
    const json body = {{"type", "requests"},
                       {"attr", "status"},
                       {"events", json::array({{{"path", path}, {"obj", status}}})}};
    deliver(Listener(), std::make_shared<BRALEvent>("application/json" + compactJSON(body)));
}

// ---- Dirty state ----

bool ZeltoModelAdapter::anyFrameDirty() {
    // Looks at the frames' own flags only. A frame list changed by adding or deleting frames is
    // recorded in frameListDirty_, which is not consulted here.
    std::lock_guard model(*modelMutex_);
    for (const auto& [id, frame] : Frames()) {
        if (frame->isDirty()) return true;
    }
    return false;
}

// Clears the frames' flags and the mark for a changed frame list, but not dirtyAnnounced_; that
// one is reset by announceProjectState(false) or by rebuild().
void ZeltoModelAdapter::markAllClean() {
    for (const auto& [id, frame] : Frames()) frame->setDirty(false);
    frameListDirty_ = false;
}

// ---- Frames for devices ----

std::shared_ptr<IBRALFrame> ZeltoModelAdapter::createFrame(const boost::uuids::uuid& uuid) {
    auto device = deviceManager().GetDevice(uuid);
    Common::DeviceInstanceEntry active;
    {
        // The device's lock is held just long enough to read its active instance and is free again
        // before the frame is built.
        std::lock_guard lock(*device->GetLock());
        active = device->GetActiveInstance();
    }
    std::shared_ptr<BRALPermMapSeqIDGenerator> generator;
    {
        std::lock_guard state(stateMutex_);
        generator = idGenerator_;
    }
    auto frame = BRALFrame::create(backendDeviceContext(), generator, device, active);
    json stored;
    std::weak_ptr<Common::IEventHandler> listener;
    {
        std::lock_guard state(stateMutex_);
        frames_[frame->id()] = frame;
        listener = listener_;
        // The key is the device's UUID as text, the same key store() writes. Without an entry,
        // stored stays null and the frame keeps the state it was created with.
        const auto key = Common::uuidToText(uuid);
        if (storedFrameData_.is_object() && storedFrameData_.contains(key)) {
            stored = storedFrameData_[key];
        }
    }
    frame->setEventListener(listener);
    // The frame gets only a weak reference to the adapter; a strong one would form a cycle, since
    // the adapter owns its frames. The adapter itself must be owned by a shared_ptr, otherwise
    // weak_from_this() is empty and dirty reports are dropped.
    frame->setDirtyNotifier([weak = weak_from_this()] {
        if (auto adapter = weak.lock()) adapter->announceProjectState(true);
    });
    if (!stored.is_null()) frame->recallJSON(stored);
    return frame;
}

// Compares the devices the manager holds with the devices that have frames, then creates what is
// missing and drops what is left over. With devices A and B managed and frames for B and C, A gets
// a frame and the frame of C is removed. The result lists frame identifiers, and a device whose
// frame creation threw is not among the added ones.
ZeltoModelAdapter::SyncResult ZeltoModelAdapter::synchronizeDeviceList() {
    ZLOG(Logger::LogLevel::Debug) << "Synchronize Device List.";
    SyncResult result;
    auto managed = deviceManager().GetManagedDeviceUUIDs();
    // std::set_difference needs both ranges in the same sorted order, hence this sort and the one
    // of framed.
    std::sort(managed.begin(), managed.end());
    std::vector<boost::uuids::uuid> framed;
    for (const auto& [id, frame] : Frames()) framed.push_back(frame->deviceId());
    std::sort(framed.begin(), framed.end());

    std::vector<boost::uuids::uuid> added, removed;
    std::set_difference(managed.begin(), managed.end(), framed.begin(), framed.end(),
                        std::back_inserter(added));
    std::set_difference(framed.begin(), framed.end(), managed.begin(), managed.end(),
                        std::back_inserter(removed));
    for (const auto& uuid : added) {
        try {
            result.added.insert(createFrame(uuid)->id());
        } catch (const std::exception& e) {
            // One device that cannot be shown must not keep the others from their frames.
            ZLOG(Logger::LogLevel::Error)
                << "No frame for device [" << Common::uuidToText(uuid) << "]: " << e.what();
        }
    }
    for (const auto& uuid : removed) {
        // Takes over the removed frame and is declared before the lock guard, so that the
        // adapter's reference is given up only after stateMutex_ has been released.
        std::shared_ptr<IBRALFrame> gone;
        std::lock_guard state(stateMutex_);
        for (auto it = frames_.begin(); it != frames_.end(); ++it) {
            // The map is keyed by frame identifier, so the frame of a device has to be searched
            // for. The loop ends right after the erase because the iterator is no longer valid
            // then.
            if (it->second->deviceId() != uuid) continue;
            result.removed.insert(it->first);
            gone = std::move(it->second);
            frames_.erase(it);
            break;
        }
    }
    ZLOG(Logger::LogLevel::Debug) << "Synchronize Device List Done.";
    return result;
}

// ---- Project data ----

Common::Bytes ZeltoModelAdapter::store() {
    // Entries are keyed by device UUID and not by frame identifier, because createFrame and
    // rebuild() look the data up by device. A frame that throws BRALObjectException is logged and
    // left out, and the others are still stored.
    json stored = json::object();
    for (const auto& [id, frame] : Frames()) {
        try {
            stored[Common::uuidToText(frame->deviceId())] = frame->storeJSON();
        } catch (const BRALObjectException& e) {
            ZLOG(Logger::LogLevel::Warning) << "Frame " << id << " not stored: " << e.message();
        }
    }
    return Common::bytesFromText(compactJSON(stored));
}

void ZeltoModelAdapter::recall(const Common::Bytes& data) {
    // The nesting depth is checked on the raw text before anything is parsed from it.
    if (!Common::jsonNestingWithin(
            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
            Common::kMaxDataNesting)) {
        throw BRALBadRequestException();
    }
    // Empty data stands for a project without frames and must be handled apart, since empty text
    // is not valid JSON. Parsing happens before the member is touched, so a parse error leaves the
    // previously parked data as it was. Frames see the new data only when rebuild() runs.
    json stored = data.empty() ? json::object() : json::parse(data.begin(), data.end());
    std::lock_guard state(stateMutex_);
    storedFrameData_ = std::move(stored);
}

// Drops frames whose device has expired, or whose UUID now belongs to a different device object in
// the manager. Comparing UUIDs would not be enough, because a recalled device can carry the UUID
// of the one it replaces.
void ZeltoModelAdapter::RemoveFramesOfReplacedDevices() {
    // Holds the dropped frames until after the lock guard below is gone, so that they are not
    // released under stateMutex_.
    std::vector<std::shared_ptr<IBRALFrame>> replaced;
    std::set<boost::uuids::uuid> uuids;
    for (const auto& [id, frame] : Frames()) uuids.insert(frame->deviceId());
    std::map<boost::uuids::uuid, std::shared_ptr<Common::IDevice>> current;
    // The manager is asked for the current devices up front, so no call into it is made while
    // stateMutex_ is held.
    for (const auto& uuid : uuids) current[uuid] = deviceManager().FindDevice(uuid).lock();
    std::lock_guard state(stateMutex_);
    for (auto it = frames_.begin(); it != frames_.end();) {
        const auto device = it->second->device().lock();
        if (device && device == current[it->second->deviceId()]) {
            ++it;
            continue;
        }
        replaced.push_back(std::move(it->second));
        it = frames_.erase(it);
    }
}

void ZeltoModelAdapter::rebuild() {
    // A project recall that did not come through this layer's own routes (the generic
    // interface's) disposed of the devices without removing their frames; such frames would
    // answer "Frame no longer exist" for good. The frames of the recalled devices are built
    // afresh below.
    RemoveFramesOfReplacedDevices();
    // Identifiers are handed out afresh for the recalled project. This pointer and idGenerator_
    // refer to the same object, so the reservations made below are known to the generator that
    // createFrame uses.
    auto generator = std::make_shared<BRALPermMapSeqIDGenerator>(1);
    json stored;
    {
        std::lock_guard state(stateMutex_);
        idGenerator_ = generator;
        // Works on a copy, because the member has to stay filled until synchronizeDeviceList() has
        // created the frames that read it.
        stored = storedFrameData_;
    }
    const bool empty =
        stored.is_null() || ((stored.is_object() || stored.is_array()) && stored.empty());
    if (!empty) {
        try {
            for (const auto& [key, frame] : stored.items()) {
                const auto uuid = Common::uuidFromText(key);
                if (!frame.is_object()) continue;
                const auto id = frame.find("id");
                if (id != frame.end() && isIdentifier(*id)) {
                    // Stored identifiers must be reserved before the first frame is created;
                    // afterwards the generator would already have handed out identifiers without
                    // knowing them.
                    generator->reserveFrameId(uuid, identifierText(*id));
                }
                const auto channels = frame.find("channels");
                if (channels == frame.end()) continue;
                std::vector<json> ordered;
                if (channels->is_array()) {
                    ordered.assign(channels->begin(), channels->end());
                } else if (channels->is_object()) {
                    // Stored by channel block role: their order is that of the channel numbers.
                    std::vector<std::pair<unsigned long long, json>> byNumber;
                    for (const auto& [role, channel] : channels->items()) {
                        // Member names come in text order, where "Dev.Channels.10" stands before
                        // "Dev.Channels.2"; sorting by number puts 2 before 10. Roles without a
                        // number share ULLONG_MAX and keep their relative order, thanks to the
                        // stable sort.
                        byNumber.emplace_back(channelNumberOf(role), channel);
                    }
                    std::stable_sort(
                        byNumber.begin(), byNumber.end(),
                        [](const auto& a, const auto& b) { return a.first < b.first; });
                    for (auto& entry : byNumber) ordered.push_back(std::move(entry.second));
                }
                for (std::size_t k = 0; k < ordered.size(); ++k) {
                    // An entry that is not an object is skipped but still uses up its position: in
                    // an array of channel, null, channel, the last one is reserved under index 2.
                    if (!ordered[k].is_object()) continue;
                    const auto channelId = ordered[k].find("id");
                    if (channelId != ordered[k].end() && isIdentifier(*channelId)) {
                        generator->reserveChannelId(uuid, static_cast<std::int32_t>(k),
                                                    identifierText(*channelId));
                    }
                }
            }
        } catch (...) {
            // Drops the parked data before passing the error on, so that frames created later do
            // not pick up parts of a project that failed to load.
            std::lock_guard state(stateMutex_);
            storedFrameData_ = json::object();
            throw;
        }
    }
    synchronizeDeviceList();
    // The recalled frames are clean: unless the frame list itself still counts as changed, the
    // next change of the project is news again.
    if (!frameListDirty_) dirtyAnnounced_ = false;
    // Dropped only now that the frames have read it. If it stayed, a device with the same UUID
    // added later would be given this old data.
    std::lock_guard state(stateMutex_);
    storedFrameData_ = json::object();
}

void ZeltoModelAdapter::recallFromPackage(const Common::IProjectDataProvider& provider) {
    ReplaceProject([&] { Common::backendProjectManager()->recall(provider); });
}

void ZeltoModelAdapter::resetModel() {
    ReplaceProject([] { Common::backendProjectManager()->recallFromHistory(); });
}

void ZeltoModelAdapter::ReplaceProject(const std::function<void()>& recallProject) {
    // A recall that fails must not cost the running project its frames: the project manager
    // refuses most such recalls before it changes anything, and then the frames come back with
    // their data, identifiers and unsaved changes. (When it fails later, the devices are gone as
    // well and the rebuild leaves their frames out.)
    const Common::Bytes kept = store();
    // The recall data and the dirty marks are kept separately, and the marks by device UUID, since
    // the frames put back by rebuild() are new objects.
    std::set<boost::uuids::uuid> dirtyDevices;
    for (const auto& [id, frame] : Frames()) {
        if (frame->isDirty()) dirtyDevices.insert(frame->deviceId());
    }
    // With the map empty, the failure path below creates the frames anew from the kept data. On
    // success nothing is rebuilt here.
    RemoveAllFrames();
    try {
        recallProject();
    } catch (...) {
        // A standard exception during the restoration is only logged, so the caller receives the
        // original failure of the recall through the throw at the end.
        try {
            recall(kept);
            rebuild();
            for (const auto& [id, frame] : Frames()) {
                if (dirtyDevices.count(frame->deviceId())) frame->setDirty(true);
            }
        } catch (const std::exception& e) {
            ZLOG(Logger::LogLevel::Error)
                << "The frames could not be restored after a failed recall: " << e.what();
        }
        throw;
    }
}

// ---- Requests ----

void ZeltoModelAdapter::executeRequests(const std::string& body) {
    // An "id" is required in every request. "sync" and "refresh" are recognised before "frame_id"
    // is looked at, and a request that fits none of the three is ignored without a status event.
    std::lock_guard model(*modelMutex_);
    try {
        const auto request = json::parse(body);
        const auto requestId = integerText(request, "id");
        const auto method = request.find("method");
        // Comparing the JSON value with a text is simply false for a method of another type, so no
        // type check is needed.
        if (method != request.end() && *method == "sync") {
            SynchronisationRequest(request, requestId);
        } else if (method != request.end() && *method == "refresh") {
            DiscoveryRefresh(requestId);
        } else if (request.contains("frame_id")) {
            FrameRequest(request, requestId);
        }
    } catch (const InternalErrorException&) {
        // This handler and the next come before the wider ones so that errors that already have
        // their final form keep it. Malformed JSON or a missing "id" ends in the std::exception
        // handler and becomes an internal error.
        throw;
    } catch (const BRALBadRequestException&) {
        throw;
    } catch (const BRALObjectException& e) {
        throw InternalErrorException(e.message());
    } catch (const std::exception& e) {
        throw InternalErrorException(e.what());
    }
}

void ZeltoModelAdapter::FrameRequest(const json& request, const std::string& requestId) {
    auto frame = FindFrame(integerText(request, "frame_id"));
    // An unknown frame ends the request without any status event, and so does an unknown channel
    // or association partner further down.
    if (!frame) return;
    // A missing method, or one that is not text, becomes an empty string, which matches no branch.
    const auto method = request.value("method", json()).is_string()
                            ? request["method"].get<std::string>()
                            : std::string();
    // Searches only the channels of the addressed frame, so the identifier of another frame's
    // channel is not found. A request without "channel_id" throws.
    const auto channelOf = [&]() -> std::shared_ptr<IBRALChannel> {
        const auto id = integerText(request, "channel_id");
        for (const auto& channel : frame->channels()) {
            if (channel->id() == id) return channel;
        }
        return nullptr;
    };
    if (method == "set_power_status") {
        frame->update(json{{"power_status", request.at("power_status")}});
        SendRequestStatus(requestStatus(requestId, "done"));
    } else if (method == "factory_reset") {
        frame->softReset();
        SendRequestStatus(requestStatus(requestId, "done"));
    } else if (method == "set_mute") {
        auto channel = channelOf();
        if (!channel) return;
        const auto& mute = request.at("mute");
        // Accepts true and false as well as numbers, where 0 means off and any other number, such
        // as 1, means on. A text makes get<double>() throw.
        const bool on = mute.is_boolean() ? mute.get<bool>() : mute.get<double>() != 0;
        channel->update(json{{"mute", on}});
        SendRequestStatus(requestStatus(requestId, "done"));
    } else if (method == "assoc") {
        auto with = FindFrame(integerText(request, "with"));
        if (!with) return;
        // The partner must have the origin "discovery"; for any other origin the request is
        // answered with "fail" and nothing is changed.
        if (with->toJSON().value("__origin__", json()) == "discovery") {
            Associate(frame, with);
            SendRequestStatus(requestStatus(requestId, "done"));
        } else {
            SendRequestStatus(requestStatus(requestId, "fail"));
        }
    } else if (method == "dissoc") {
        if (frame->toJSON().value("__origin__", json()) == "esp") {
            Dissociate(frame);
            SendRequestStatus(requestStatus(requestId, "done"));
        } else {
            SendRequestStatus(requestStatus(requestId, "fail"));
        }
    } else if (method == "calibrate") {
        auto channel = channelOf();
        if (!channel) return;
        const auto type = request.value("calibration_type", json());
        // Any type other than "ptg2", including a missing one, starts an impedance sweep. No
        // status is sent from here; the channel receives the request's identifier instead.
        if (type == "ptg2") {
            channel->startToneGuardCalibration(requestId);
        } else {
            std::weak_ptr<BremConfiguration> configuration;
            {
                std::lock_guard state(stateMutex_);
                configuration = configuration_;
            }
            channel->startImpedanceSweep(requestId, configuration);
        }
    }
}

// Moves a frame's settings and data onto the device of another frame and then gives up the first
// device. Everything is copied before UnmanageDevice is called, and the closing synchronisation
// removes the frame of the device that is no longer managed.
void ZeltoModelAdapter::Associate(const std::shared_ptr<IBRALFrame>& frame,
                                  const std::shared_ptr<IBRALFrame>& with) {
    auto ours = frame->instance().lock();
    auto theirs = with->instance().lock();
    if (!ours || !theirs) return;
    Common::Bytes settings;
    {
        auto device = frame->device().lock();
        if (!device) return;
        // The source device is unlocked before the target device is locked further down. The two
        // locks are never held together here, so their order cannot cause a deadlock.
        std::lock_guard lock(*device->GetLock());
        settings = ours->Store();
    }
    const auto data = frame->storeJSON();
    {
        auto device = with->device().lock();
        if (!device) return;
        std::lock_guard lock(*device->GetLock());
        theirs->Recall(settings);
    }
    with->recallJSON(data);
    deviceManager().UnmanageDevice(frame->deviceId());
    with->publishUpdate();
    synchronizeDeviceList();
}

// Splits a frame in two: a new virtual device of the same type takes over settings and data, while
// the original frame is given the origin "discovery", the one that "assoc" demands of its partner.
void ZeltoModelAdapter::Dissociate(const std::shared_ptr<IBRALFrame>& frame) {
    auto instance = frame->instance().lock();
    if (!instance) return;
    Common::Bytes settings;
    {
        auto device = frame->device().lock();
        if (!device) return;
        std::lock_guard lock(*device->GetLock());
        settings = instance->Store();
    }
    const auto data = frame->storeJSON();
    auto& devices = deviceManager();
    auto created = devices.CreateVirtualDevice(frame->deviceType());
    // The frame is created before ManageDevice is called, so a later synchronisation finds the new
    // device already framed and does not create a second frame for it.
    auto added = createFrame(created->GetUUID());
    {
        std::lock_guard lock(*created->GetLock());
        created->GetActiveInstance().instance->Recall(settings);
    }
    added->recallJSON(data);
    devices.ManageDevice(created->GetUUID());
    frame->update(json{{"__origin__", "discovery"}});
    added->publishUpdate();
    frame->publishUpdate();
}

// Compares the major versions of components "6" and "10", so 2 and 2 match while 2 and 3 do not. A
// component that is not reported counts as 0: with only one of them at 2 the result is false, with
// neither, or after a failed version query, it is true. A device without a firmware manager object
// is incompatible.
bool ZeltoModelAdapter::FirmwareCompatible(const boost::uuids::uuid& uuid) {
    auto device = deviceManager().GetDevice(uuid);
    std::shared_ptr<OCAModel::IOcaFirmwareManager> firmware;
    {
        std::lock_guard lock(*device->GetLock());
        auto active = device->GetActiveInstance().instance;
        try {
            firmware = std::dynamic_pointer_cast<OCAModel::IOcaFirmwareManager>(
                active->GetObject({3, {{1, 3, 3}, 1}}).lock());
        } catch (const std::exception&) {
            return false;
        }
        if (!firmware) return false;
        std::vector<OCAModel::OcaVersion> versions;
        if (firmware->GetComponentVersions(versions) != OCAModel::OcaStatusOK) versions.clear();
        std::uint32_t controller = 0, dsp = 0;
        for (const auto& version : versions) {
            if (version.Component == "6") controller = version.Major;
            if (version.Component == "10") dsp = version.Major;
        }
        return controller == dsp;
    }
}

// Takes over the unmanaged devices with matching firmware, then lets the synchronisation build
// their frames. With three such devices, one of them mismatched, the report normally says 2 added
// and 1 error. Exceptions other than a vanished device abort the refresh.
void ZeltoModelAdapter::DiscoveryRefresh(const std::string& requestId) {
    auto& devices = deviceManager();
    std::size_t errors = 0;
    for (const auto& uuid : devices.GetUnmanagedDeviceUUIDs()) {
        try {
            if (FirmwareCompatible(uuid)) {
                devices.ManageDevice(uuid);
            } else {
                ++errors;
            }
        } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
            // Gone since the list was taken: neither managed nor an error.
        }
    }
    const auto sync = synchronizeDeviceList();
    // The project counts as changed only if the set of frames really changed; a refresh that finds
    // nothing new leaves the dirty state alone.
    if (!sync.added.empty() || !sync.removed.empty()) {
        frameListDirty_ = true;
        announceProjectState(true);
    }
    json status = requestStatus(requestId, "done");
    status["discovery_report"] = {{"added_frames", sync.added.size()}, {"error_frames", errors}};
    SendRequestStatus(status);
}

// "start" compares and reports, "udic" and "udop" settle the differences of each managed device,
// and "cancel" only answers. Any other step gets no answer.
void ZeltoModelAdapter::SynchronisationRequest(const json& request, const std::string& requestId) {
    const auto step = request.value("status", json());
    if (step == "start") {
        std::shared_ptr<BRALPermMapSeqIDGenerator> generator;
        {
            std::lock_guard state(stateMutex_);
            generator = idGenerator_;
        }
        json rows;
        const auto context = backendDeviceContext();
        for (const auto& [id, frame] : Frames()) {
            // No comparison frame may come back for a device; its frame then adds nothing to the
            // rows.
            if (auto comparison = createComparisonFrame(context, generator, frame->deviceId())) {
                compareFrames(rows, *frame, *comparison);
            }
        }
        auto status = requestStatus(requestId, "done");
        // The differences travel as JSON text inside a string member, which is left out when there
        // are none.
        if (!rows.is_null() && !rows.empty()) status["diff_result"] = compactJSON(rows);
        SendRequestStatus(status);
    } else if (step == "udic" || step == "udop") {
        auto& devices = deviceManager();
        for (const auto& uuid : devices.GetManagedDeviceUUIDs()) {
            devices.ResolveOutOfSync(uuid, step == "udic" ? 0 : 1);
        }
        SendRequestStatus(requestStatus(requestId, "done"));
    } else if (step == "cancel") {
        SendRequestStatus(requestStatus(requestId, "done"));
    }
}

// ---- Routes ----

json ZeltoModelAdapter::frameQuery(Segments segments) {
    std::lock_guard model(*modelMutex_);
    return guarded([&] {
        // Handles frames, frames/ID, frames/ID/channels and frames/ID/channels/CHANNEL. Segments
        // is a copy, so each step can remove the part it has dealt with. Lists are created as
        // arrays, so that a project without frames gives [] and not null.
        if (segments.empty() || segments.front() != "frames") throw URLNotFoundException();
        segments.erase(segments.begin());
        if (segments.empty()) {
            json all = json::array();
            for (const auto& [id, frame] : Frames()) all.push_back(frame->toJSON());
            return all;
        }
        auto frame = FindFrame(segments.front());
        if (!frame) throw URLNotFoundException();
        segments.erase(segments.begin());
        if (segments.empty()) return frame->toJSON();
        if (segments.front() != "channels") throw URLNotFoundException();
        segments.erase(segments.begin());
        const auto channels = frame->channels();
        if (segments.empty()) {
            json all = json::array();
            for (const auto& channel : channels) all.push_back(channel->toJSON());
            return all;
        }
        for (const auto& channel : channels) {
            if (channel->id() == segments.front()) return channel->toJSON();
        }
        throw URLNotFoundException();
    });
}

json ZeltoModelAdapter::channelQuery(Segments segments) {
    std::lock_guard model(*modelMutex_);
    return guarded([&] {
        if (segments.empty() || segments.front() != "channels") throw URLNotFoundException();
        segments.erase(segments.begin());
        if (segments.empty()) {
            json all = json::array();
            for (const auto& [id, frame] : Frames()) {
                for (const auto& channel : frame->channels()) all.push_back(channel->toJSON());
            }
            return all;
        }
        auto channel = FindChannel(segments.front());
        if (!channel) throw URLNotFoundException();
        return channel->toJSON();
    });
}

json ZeltoModelAdapter::impedanceQuery(Segments segments) {
    std::lock_guard model(*modelMutex_);
    return guarded([&] {
        if (segments.size() < 2 || segments.front() != "impedances") throw URLNotFoundException();
        // Two segments give the latest sweep and a third one "all" gives the whole list; any other
        // third segment gives an empty array, not an error. The channel must exist in each case.
        auto channel = FindChannel(segments[1]);
        if (!channel) throw URLNotFoundException();
        std::vector<ImpedanceSweep> sweeps;
        std::shared_ptr<BremConfiguration> configuration;
        {
            std::lock_guard state(stateMutex_);
            configuration = configuration_.lock();
        }
        // Without a live configuration the list stays empty and the query is still answered,
        // whereas exportImpedanceSweeps reports not found.
        if (configuration) sweeps = configuration->sweepsFor(channel->id());
        if (segments.size() == 2) return latestSweepJson(sweeps);
        if (segments[2] == "all") return allSweepsJson(sweeps);
        return json::array();
    });
}

bool ZeltoModelAdapter::allFramesSynced() {
    std::lock_guard model(*modelMutex_);
    return guarded([&] {
        for (const auto& [id, frame] : Frames()) {
            // The first frame out of sync decides the answer; a project without frames counts as
            // synced.
            if (!frame->isSynced()) return false;
        }
        return true;
    });
}

std::string ZeltoModelAdapter::exportImpedanceSweeps() {
    std::lock_guard model(*modelMutex_);
    return guarded([&] {
        std::shared_ptr<BremConfiguration> configuration;
        {
            std::lock_guard state(stateMutex_);
            configuration = configuration_.lock();
        }
        if (!configuration) throw URLNotFoundException();
        std::vector<std::shared_ptr<IBRALFrame>> frames;
        for (const auto& [id, frame] : Frames()) frames.push_back(frame);
        return ImpedanceSweepCsvExporter(configuration, frames).exportCsv();
    });
}

json ZeltoModelAdapter::postFrame(const json& body) {
    std::lock_guard model(*modelMutex_);
    return guarded([&] {
        const auto model = body.is_object() ? body.find("model") : body.end();
        // Both a body that is no object and one without "model" end up at end(). is_number also
        // lets fractions through, and the conversion below cuts 3.7 to 3.
        if (model == body.end() || !model->is_number()) throw UnsupportedOperationException();
        const auto name = body.value("model_name", json());
        std::string type;
        try {
            type = BRALDeviceModelMap::modelName(model->get<std::int32_t>(),
                                                 name.is_string() ? name.get<std::string>() : "");
        } catch (const BRALDeviceModelMap::BRALDeviceModelMapNotFoundException&) {
            throw UnsupportedOperationException();
        }
        // Each frame costs about half a megabyte: the project holds a bounded number of them.
        const std::size_t limit = frameLimit_;
        // Checked before the virtual device is created, so a refusal leaves nothing behind. With a
        // limit of 2, the second frame is accepted and the third refused.
        if (Frames().size() >= limit) {
            throw BRALBadRequestException("Too many frames (at most " + std::to_string(limit) +
                                          ").");
        }
        auto device = deviceManager().CreateVirtualDevice(type);
        // Called directly and not left to synchronizeDeviceList(), which would only log a failure;
        // here it reaches the client, and the body can be applied to the new frame at once.
        auto frame = createFrame(device->GetUUID());
        frame->update(body);
        auto description = frame->toJSON();
        synchronizeDeviceList();
        // A frame added by the user is a change of the project.
        frameListDirty_ = true;
        announceProjectState(true);
        return description;
    });
}

json ZeltoModelAdapter::postChannel(const std::string& body) {
    std::lock_guard model(*modelMutex_);
    return guarded([&] {
        const auto update = json::parse(body);
        const auto id = update.value("device_id", json());
        // "device_id" is matched against channel identifiers. The number 12 and the text "12" find
        // the same channel, and a missing member turns into the text null.
        auto channel = FindChannel(id.is_string() ? id.get<std::string>() : id.dump());
        if (!channel) throw URLNotFoundException();
        channel->update(update);
        return channel->toJSON();
    });
}

json ZeltoModelAdapter::updateFrame(const Segments& segments, const std::string& body) {
    std::lock_guard model(*modelMutex_);
    return guarded([&] {
        if (segments.size() != 2 || segments[0] != "frames") throw URLNotFoundException();
        // The frame is looked up before the body is parsed, so an unknown identifier is reported
        // as not found even if the body is malformed. The reply is read after the update and shows
        // the resulting state.
        auto frame = FindFrame(segments[1]);
        if (!frame) throw URLNotFoundException();
        frame->update(json::parse(body));
        return frame->toJSON();
    });
}

json ZeltoModelAdapter::updateChannel(const Segments& segments, const std::string& body) {
    std::lock_guard model(*modelMutex_);
    return guarded([&] {
        if (segments.size() != 2 || segments[0] != "channels") throw URLNotFoundException();
        auto channel = FindChannel(segments[1]);
        if (!channel) throw URLNotFoundException();
        channel->update(json::parse(body));
        return channel->toJSON();
    });
}

void ZeltoModelAdapter::deleteFrame(const Segments& segments) {
    std::lock_guard model(*modelMutex_);
    guarded([&] {
        // Takes the identifier alone, without the leading "frames" segment that updateFrame
        // expects.
        if (segments.size() != 1) throw URLNotFoundException();
        auto frame = FindFrame(segments.front());
        if (!frame) throw URLNotFoundException();
        try {
            deviceManager().UnmanageDevice(frame->deviceId());
        } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
            // Its device went already; the frame goes with the synchronisation below.
        }
        frameListDirty_ = true;
        announceProjectState(true);
        // Only this step takes the frame out of the map, because its device is no longer among the
        // managed ones.
        synchronizeDeviceList();
    });
}

void ZeltoModelAdapter::subscribeFrame(const std::string& id, const std::string& attribute) {
    std::lock_guard model(*modelMutex_);
    guarded([&] {
        // An unknown identifier is ignored without an error, here and in the three methods that
        // follow, so an unsubscribe that arrives after its frame was deleted does no harm.
        if (auto frame = FindFrame(id)) frame->subscribe(attribute);
    });
}

void ZeltoModelAdapter::subscribeChannel(const std::string& id, const std::string& attribute) {
    std::lock_guard model(*modelMutex_);
    guarded([&] {
        if (auto channel = FindChannel(id)) channel->subscribe(attribute);
    });
}

void ZeltoModelAdapter::unsubscribeFrame(const std::string& id, const std::string& attribute) {
    std::lock_guard model(*modelMutex_);
    guarded([&] {
        if (auto frame = FindFrame(id)) frame->unsubscribe(attribute);
    });
}

void ZeltoModelAdapter::unsubscribeChannel(const std::string& id, const std::string& attribute) {
    std::lock_guard model(*modelMutex_);
    guarded([&] {
        if (auto channel = FindChannel(id)) channel->unsubscribe(attribute);
    });
}

}  // namespace BRAL
