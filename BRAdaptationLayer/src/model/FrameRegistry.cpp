/*
 * Keeps the frames in step with the managed devices and equips each new one with its identifier,
 * listener and recalled data. synchronize works out which devices gained or lost a frame and
 * leaves the building to createFrame. That method reads the generator and the waiting data, so
 * both must be in place before synchronize runs. Searches and broadcasts walk the copy that
 * frames() returns, which lets them call into frames without holding the mutex.
 */
#include "model/FrameRegistry.hpp"

#include <algorithm>
#include <vector>

#include "BRALExceptions.hpp"
#include "Logger.hpp"
#include "device/IDeviceManager.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "model/BRALPermMapSeqIDGenerator.hpp"
#include "model/ModelEventAnnouncer.hpp"
#include "objects/BRALDeviceContext.hpp"
#include "objects/BRALFrame.hpp"
#include "objects/IBRALChannel.hpp"

namespace BRAL {

using nlohmann::json;

FrameRegistry::FrameRegistry(std::shared_ptr<ModelEventAnnouncer> announcer)
    : announcer_(std::move(announcer)),
      idGenerator_(std::make_shared<BRALPermMapSeqIDGenerator>(1)) {}

FrameRegistry::FrameMap FrameRegistry::frames() const {
    std::lock_guard lock(mutex_);
    // The copy shares ownership, so a frame removed meanwhile stays alive for whoever is still
    // walking the copy.
    return frames_;
}

std::shared_ptr<IBRALFrame> FrameRegistry::frame(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto found = frames_.find(id);
    return found == frames_.end() ? nullptr : found->second;
}

std::shared_ptr<IBRALChannel> FrameRegistry::channel(const std::string& id) const {
    for (const auto& [frameId, frame] : frames()) {
        for (const auto& channel : frame->channels()) {
            if (channel->id() == id) return channel;
        }
    }
    return nullptr;
}

void FrameRegistry::setListener(std::weak_ptr<Common::IEventHandler> listener) {
    FrameMap current;
    {
        // Together with the frames: a frame created meanwhile is either handed the listener
        // below or takes it at its creation.
        std::lock_guard lock(mutex_);
        announcer_->setListener(listener);
        current = frames_;
    }
    for (const auto& [id, frame] : current) {
        try {
            frame->setEventListener(listener);
        } catch (const BRALObjectException&) {
            // A frame whose device is gone has nothing left to report.
        }
    }
}

std::shared_ptr<IBRALFrame> FrameRegistry::createFrame(const boost::uuids::uuid& uuid) {
    auto device = backendDeviceManager().GetDevice(uuid);
    Common::DeviceInstanceEntry active;
    {
        // Released before the frame is built and before the registry's mutex is taken, so this
        // method never holds both locks at once.
        std::lock_guard lock(*device->GetLock());
        active = device->GetActiveInstance();
    }
    auto frame = BRALFrame::create(backendDeviceContext(), idGenerator(), device, active);
    json stored;
    std::weak_ptr<Common::IEventHandler> listener;
    {
        // Adding the frame and reading the listener must stay in one locked section, or
        // setListener could miss the frame while the frame takes the old listener.
        std::lock_guard lock(mutex_);
        frames_[frame->id()] = frame;
        listener = announcer_->listener();
        const auto key = Common::uuidToText(uuid);
        // The test for the key matters: operator[] on a missing one would insert a null member
        // into the waiting data.
        if (waitingData_.is_object() && waitingData_.contains(key)) stored = waitingData_[key];
    }
    frame->setEventListener(listener);
    // The weak pointer keeps a frame that outlives the registry from holding the announcer alive;
    // its notifier then does nothing.
    frame->setDirtyNotifier([weak = std::weak_ptr<ModelEventAnnouncer>(announcer_)] {
        if (auto announcer = weak.lock()) announcer->announceProjectState(true);
    });
    if (!stored.is_null()) frame->recallJSON(stored);
    return frame;
}

// The changed flag of the list is not touched here; the caller learns from the result what changed
// and can call markListChanged.
FrameRegistry::SyncResult FrameRegistry::synchronize() {
    ZLOG(Logger::LogLevel::Debug) << "Synchronize Device List.";
    SyncResult result;
    auto managed = backendDeviceManager().GetManagedDeviceUUIDs();
    // set_difference needs both ranges sorted alike, and the frames come in identifier order, not
    // UUID order. With managed devices A, B, C and frames for B, D, it yields A and C as added and
    // D as removed.
    std::sort(managed.begin(), managed.end());
    std::vector<boost::uuids::uuid> framed;
    for (const auto& [id, frame] : frames()) framed.push_back(frame->deviceId());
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
        // Declared before the lock so that it is destroyed after it: if this is the last
        // reference, the frame's destructor runs without the mutex held.
        std::shared_ptr<IBRALFrame> gone;
        std::lock_guard lock(mutex_);
        for (auto it = frames_.begin(); it != frames_.end(); ++it) {
            if (it->second->deviceId() != uuid) continue;
            result.removed.insert(it->first);
            gone = std::move(it->second);
            frames_.erase(it);
            // The erased iterator is no longer valid, so the loop has to end here.
            break;
        }
    }
    ZLOG(Logger::LogLevel::Debug) << "Synchronize Device List Done.";
    return result;
}

void FrameRegistry::removeAll() {
    // Outlives the lock, as in synchronize, so the frames are released after the mutex.
    FrameMap removed;
    std::lock_guard lock(mutex_);
    removed.swap(frames_);
}

void FrameRegistry::removeFramesOfReplacedDevices() {
    std::vector<std::shared_ptr<IBRALFrame>> replaced;
    std::set<boost::uuids::uuid> uuids;
    for (const auto& [id, frame] : frames()) uuids.insert(frame->deviceId());
    std::map<boost::uuids::uuid, std::shared_ptr<Common::IDevice>> current;
    // The device manager is asked before the mutex is taken, which keeps its calls outside the
    // locked section.
    for (const auto& uuid : uuids) current[uuid] = backendDeviceManager().FindDevice(uuid).lock();
    std::lock_guard lock(mutex_);
    for (auto it = frames_.begin(); it != frames_.end();) {
        const auto device = it->second->device().lock();
        // Devices are compared by object, not by UUID: a device created anew under the same UUID
        // is another object, so its old frame goes. The first test keeps two null pointers from
        // counting as equal.
        if (device && device == current[it->second->deviceId()]) {
            ++it;
            continue;
        }
        replaced.push_back(std::move(it->second));
        it = frames_.erase(it);
    }
}

std::shared_ptr<BRALPermMapSeqIDGenerator> FrameRegistry::idGenerator() const {
    std::lock_guard lock(mutex_);
    return idGenerator_;
}

std::shared_ptr<BRALPermMapSeqIDGenerator> FrameRegistry::renewIdGenerator() {
    auto generator = std::make_shared<BRALPermMapSeqIDGenerator>(1);
    std::lock_guard lock(mutex_);
    // The generator is installed before it is returned, so identifiers the caller reserves in it
    // count for the next createFrame.
    idGenerator_ = generator;
    return generator;
}

json FrameRegistry::waitingFrameData() const {
    std::lock_guard lock(mutex_);
    return waitingData_;
}

void FrameRegistry::setWaitingFrameData(json data) {
    std::lock_guard lock(mutex_);
    waitingData_ = std::move(data);
}

// A changed frame list does not count here; listChanged tells that separately.
bool FrameRegistry::anyFrameDirty() const {
    for (const auto& [id, frame] : frames()) {
        if (frame->isDirty()) return true;
    }
    return false;
}

void FrameRegistry::markAllClean() {
    for (const auto& [id, frame] : frames()) frame->setDirty(false);
    listChanged_ = false;
}

}  // namespace BRAL
