/*
 * Keeps devices in a managed and an unmanaged repository, moves them between the two and publishes
 * events about the changes. ReportDevice finds or builds a device and returns a handle;
 * InvalidateDevice queues an update for such a handle, and the worker's threads apply it and call
 * OnDeviceStateChanged. SwitchOperationMode decides which queue takes the requests and when the
 * worker runs. Device locks are taken before movingMutex_ and outside the layer lock, and
 * modeMutex_ is released before the worker is started or stopped.
 */
#include "DeviceLayerImpl.hpp"

#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <stdexcept>

#include "Device.hpp"
#include "DeviceInstanceHandle.hpp"
#include "DeviceInstanceUpdateWorker.hpp"
#include "Logger.hpp"
#include "UniqueDeviceInstanceUpdateQueue.hpp"
#include "data/JsonNesting.hpp"
#include "device/DeviceManagerEvents.hpp"
#include "device/IDeviceInstance.hpp"
#include "device/ZeltoIDGenerator.hpp"

namespace DeviceLayer {

using Common::DeviceStateCode;
using Common::InstanceClassification;
using Common::InstanceState;
using Logger::LogLevel;

const char* operationModeName(OperationMode mode) {
    switch (mode) {
        case OperationMode::NotStarted:
            return "NotStarted";
        case OperationMode::Initializing:
            return "Initializing";
        case OperationMode::Normal:
            return "Normal";
        case OperationMode::Disposing:
            return "Disposing";
    }
    return "Unknown";
}

// Initializing while held, Normal once dropped.
class DeviceLayerImpl::InitializationLockImpl : public Common::IAcquiredLock {
  public:
    // The switch runs on the calling thread and joins the worker's threads, so this lock must be
    // neither acquired nor dropped on one of them. The layer is held by reference and has to
    // outlive the lock.
    explicit InitializationLockImpl(DeviceLayerImpl& layer) : layer_(layer) {
        layer_.SwitchOperationMode(OperationMode::Initializing);
    }
    ~InitializationLockImpl() override { layer_.SwitchOperationMode(OperationMode::Normal); }

  private:
    DeviceLayerImpl& layer_;
};

// NotStarted (pending updates applied, none running) while held, Normal once dropped.
class DeviceLayerImpl::UpdateLockImpl : public Common::IAcquiredLock {
  public:
    // Unless the mode is NotStarted already, the constructor returns after the worker has been
    // flushed and stopped. The same limits on thread and lifetime hold as for the initialization
    // lock.
    explicit UpdateLockImpl(DeviceLayerImpl& layer) : layer_(layer) {
        layer_.SwitchOperationMode(OperationMode::NotStarted);
    }
    ~UpdateLockImpl() override { layer_.SwitchOperationMode(OperationMode::Normal); }

  private:
    DeviceLayerImpl& layer_;
};

// The worker merely stores the references to this unfinished object; its threads first run when a
// mode switch starts them.
DeviceLayerImpl::DeviceLayerImpl(Common::ISubscriptionManager& eventSink)
    : updateWorker_(DeviceInstanceUpdateWorker::Create(kUpdateThreads, *this, *this)),
      eventSink_(eventSink),
      layerLock_(std::make_shared<std::recursive_mutex>()) {}

DeviceLayerImpl::~DeviceLayerImpl() {
    // The worker's threads call back into this object: end them while it is still whole.
    updateWorker_->Stop();
}

OperationMode DeviceLayerImpl::GetOperationMode() {
    std::lock_guard lock(modeMutex_);
    return mode_;
}

// ---- Operation modes ----

void DeviceLayerImpl::SwitchOperationMode(OperationMode target) {
    // Held for the whole transition, so two switches cannot interleave their Start, Stop and
    // SetQueue calls. modeMutex_ is locked for short steps only: an update that itself requests
    // another one needs it in RequestUpdate, and holding it while joining that thread would
    // deadlock.
    std::lock_guard switching(switchMutex_);
    {
        std::lock_guard lock(modeMutex_);
        // Switching to the current mode does nothing, so it does not flush the queue either.
        if (mode_ == target) return;
    }
    switch (target) {
        case OperationMode::NotStarted: {
            {
                std::lock_guard lock(modeMutex_);
                if (mode_ == OperationMode::Initializing) {
                    ZLOG(LogLevel::Error)
                        << "Switching Operation Mode directly from Initializing to NotStarted.";
                }
                // Requests made from here on still enter normalQueue_ if there is one. Those that
                // come after the worker has stopped wait there until the next switch to Normal or
                // Initializing.
                mode_ = OperationMode::NotStarted;
            }
            ZLOG(LogLevel::Debug) << "Operation Mode switched to NotStarted.";
            // Applies everything queued so far, then leaves the worker stopped.
            updateWorker_->Start();
            updateWorker_->Stop();
            break;
        }
        case OperationMode::Initializing: {
            ZLOG(LogLevel::Debug) << "Operation Mode flush pending updates...";
            {
                std::lock_guard lock(modeMutex_);
                // NotStarted accepts requests into normalQueue_ just as Normal does, so none is
                // refused while the worker drains.
                mode_ = OperationMode::NotStarted;
            }
            updateWorker_->Stop();
            std::shared_ptr<IDeviceInstanceUpdateQueue> queue;
            {
                // The new queue, the new mode and the transfer of pending handles form one step
                // under modeMutex_. RequestUpdate therefore sees either the old mode with the old
                // queue or the new mode with the new one, and no handle is left behind in between.
                std::lock_guard lock(modeMutex_);
                initializationQueue_ = std::make_shared<UniqueDeviceInstanceUpdateQueue>();
                queue = initializationQueue_;
                mode_ = OperationMode::Initializing;
                // Updates requested after the worker stopped went to the normal queue: they
                // run with the initialization queue instead of being dropped with it.
                if (normalQueue_) {
                    while (auto pending = normalQueue_->Pop()) queue->Push(pending);
                }
                normalQueue_.reset();
            }
            ZLOG(LogLevel::Debug) << "Operation Mode switched to Initializing.";
            // The worker stays stopped: updates collect until Normal is reached.
            updateWorker_->SetQueue(queue);
            break;
        }
        case OperationMode::Normal: {
            ZLOG(LogLevel::Debug) << "Operation Mode switched to Normal.";
            std::shared_ptr<IDeviceInstanceUpdateQueue> queue;
            {
                std::lock_guard lock(modeMutex_);
                // Replaced before the drain, so requests made meanwhile collect in the new queue
                // and run after the older ones. The worker keeps its own reference to the queue it
                // is draining.
                normalQueue_ = std::make_shared<UniqueDeviceInstanceUpdateQueue>();
                queue = normalQueue_;
                mode_ = OperationMode::Normal;
            }
            // Drain the queue the worker still has, normally the initialization queue.
            updateWorker_->Start();
            updateWorker_->Stop();
            // SetQueue throws while the worker runs, which is why the drain ends with Stop and a
            // second Start follows. On the very first switch the worker has no queue, so the first
            // Start creates no threads.
            updateWorker_->SetQueue(queue);
            {
                std::lock_guard lock(modeMutex_);
                initializationQueue_.reset();
            }
            updateWorker_->Start();
            break;
        }
        case OperationMode::Disposing: {
            ZLOG(LogLevel::Debug) << "Operation Mode switched to Disposing.";
            {
                std::lock_guard lock(modeMutex_);
                // Set before the worker stops, so new requests are dropped. The worker holds its
                // own reference to its queue, and threads that are still running finish the
                // handles left in it.
                mode_ = OperationMode::Disposing;
                initializationQueue_.reset();
                normalQueue_.reset();
            }
            updateWorker_->Stop();
            break;
        }
    }
}

std::shared_ptr<Common::IAcquiredLock> DeviceLayerImpl::AcquireInitializationLock() {
    return std::make_shared<InitializationLockImpl>(*this);
}

std::shared_ptr<Common::IAcquiredLock> DeviceLayerImpl::AcquireUpdateLock() {
    return std::make_shared<UpdateLockImpl>(*this);
}

void DeviceLayerImpl::DisposeDevices() {
    // Comes first because it joins the worker's threads: no queued update is running any more when
    // the repositories are emptied. With the factories cleared next, a later report of an unknown
    // device fails in GetFactory instead of filling the repositories again.
    SwitchOperationMode(OperationMode::Disposing);
    registry_.Clear();
    managed_.Clear();
    unmanaged_.Clear();
}

// ---- Device manager ----

std::shared_ptr<Common::IDevice> DeviceLayerImpl::CreateVirtualDevice(const std::string& typeId) {
    // Throws for an unregistered type before anything has been created or added.
    auto factory = registry_.GetFactory(typeId);
    std::shared_ptr<Common::IDevice> device;
    // Built before the layer lock is taken: creating a device locks its own new mutex and
    // calls the extension's factory, neither of which may happen inside the layer lock.
    device = Device::Create(factory, std::make_shared<std::recursive_mutex>());
    {
        std::lock_guard layer(*layerLock_);
        managed_.AddDevice(device);
    }
    const auto uuid = device->GetUUID();
    ZLOG(LogLevel::Trace) << "Created Virtual Device [" << Common::uuidToText(uuid) << "]";
    // Published after the layer lock is released, so the event sink does not run under it.
    PublishDiscovery(uuid, true);
    return device;
}

std::shared_ptr<Common::IDevice> DeviceLayerImpl::GetDevice(const boost::uuids::uuid& uuid) {
    // The shared pointer keeps the device alive for the caller even if it leaves its repository
    // meanwhile.
    auto device = FindDevice(uuid).lock();
    if (!device) throw IDeviceManager::DeviceNotFoundException();
    return device;
}

std::weak_ptr<Common::IDevice> DeviceLayerImpl::FindDevice(const boost::uuids::uuid& uuid) {
    // Shared with other lookups but exclusive to a move. Without it, a device being managed could
    // be missed in both places: not yet in managed_ at the first look, already gone from
    // unmanaged_ at the second.
    std::shared_lock moving(movingMutex_);
    if (auto device = managed_.FindDeviceReference(uuid).lock()) return device;
    return unmanaged_.FindDeviceReference(uuid);
}

std::weak_ptr<Common::IDevice> DeviceLayerImpl::FindManagedDevice(const boost::uuids::uuid& uuid) {
    // Expired for an unmanaged device as well as for an unknown one; the update worker derives its
    // unmanaged flag from this.
    return managed_.FindDeviceReference(uuid);
}

std::weak_ptr<Common::IDevice> DeviceLayerImpl::FindUnmanagedDevice(
    const boost::uuids::uuid& uuid) {
    return unmanaged_.FindDeviceReference(uuid);
}

std::shared_ptr<Common::IDevice> DeviceLayerImpl::GetDeviceOfInstance(
    const Common::IDeviceInstance& instance) {
    // Weak references are collected under the layer lock and the devices are asked after it is
    // released, so HasInstance does not run inside it. A device that disappears in between is
    // skipped.
    std::vector<std::weak_ptr<Common::IDevice>> devices;
    {
        std::lock_guard layer(*layerLock_);
        const auto collect = [&devices](const std::shared_ptr<Common::IDevice>& device) {
            devices.push_back(device);
            return true;
        };
        managed_.ForEachDevice(collect);
        unmanaged_.ForEachDevice(collect);
    }
    for (const auto& weak : devices) {
        auto device = weak.lock();
        if (device && device->HasInstance(instance)) return device;
    }
    throw IDeviceManager::DeviceNotFoundException();
}

DeviceState DeviceLayerImpl::GetDeviceState(const boost::uuids::uuid& uuid) {
    // Asked first, so an unmanaged device is reported as Unmanaged whatever its own state code
    // says.
    if (unmanaged_.FindDeviceReference(uuid).lock()) return DeviceState::Unmanaged;
    auto device = managed_.FindDeviceReference(uuid).lock();
    if (!device) throw IDeviceManager::DeviceNotFoundException();
    switch (device->GetState()) {
        case DeviceStateCode::Virtual:
            return DeviceState::Virtual;
        case DeviceStateCode::Offline:
            return DeviceState::Offline;
        case DeviceStateCode::InSync:
            return DeviceState::InSync;
        case DeviceStateCode::Incompatible:
            return DeviceState::Incompatible;
        case DeviceStateCode::OutOfSync:
            return DeviceState::OutOfSync;
        case DeviceStateCode::NotReady:
            break;
    }
    return DeviceState::NotReady;
}

std::vector<boost::uuids::uuid> DeviceLayerImpl::GetDeviceUUIDs() {
    // Covers both reads. Otherwise a device that is unmanaged after the first read and before the
    // second would be listed twice.
    std::shared_lock moving(movingMutex_);
    auto uuids = managed_.GetDeviceUUIDs();
    const auto unmanaged = unmanaged_.GetDeviceUUIDs();
    uuids.insert(uuids.end(), unmanaged.begin(), unmanaged.end());
    return uuids;
}

std::vector<boost::uuids::uuid> DeviceLayerImpl::GetManagedDeviceUUIDs() {
    return managed_.GetDeviceUUIDs();
}

std::vector<boost::uuids::uuid> DeviceLayerImpl::GetUnmanagedDeviceUUIDs() {
    return unmanaged_.GetDeviceUUIDs();
}

void DeviceLayerImpl::ManageDevice(const boost::uuids::uuid& uuid) {
    // Managing a managed device again is no error and publishes no event.
    if (managed_.FindDeviceReference(uuid).lock()) return;
    auto device = unmanaged_.FindDeviceReference(uuid).lock();
    if (!device) throw IDeviceManager::DeviceNotFoundException();
    {
        std::lock_guard deviceLock(*device->GetLock());
        // A lookup from another thread (an update worker, a report from the extension) must
        // find the device at every moment of the move.
        std::unique_lock moving(movingMutex_);
        managed_.AddDevice(device);
        unmanaged_.RemoveDevice(uuid);
    }
    PublishUpdate(uuid);
}

void DeviceLayerImpl::UnmanageDevice(const boost::uuids::uuid& uuid) {
    auto device = managed_.GetDevice(uuid);
    // Held to the end of the method. The mutex is recursive, so ResolveOutOfSync can lock it again
    // on this thread.
    std::lock_guard deviceLock(*device->GetLock());
    if (device->GetState() == DeviceStateCode::OutOfSync) {
        // Has to precede the read of the active instance below, since it may make the incoming
        // instance the active one.
        ResolveOutOfSync(uuid, OutOfSyncResolution::TakeDeviceSettings);
    }
    const auto active = device->GetActiveInstance();
    const auto state = active.instance->GetInstanceState();
    if (state == InstanceState::Offline || state == InstanceState::Virtual) {
        // Nothing real stands behind it any more: the device is gone.
        managed_.RemoveDevice(uuid);
        // Subscribers get a discovery event with found set to false here, not the update event
        // that a move to the unmanaged repository publishes.
        PublishDiscovery(uuid, false);
        return;
    }
    {
        // As in ManageDevice: never absent from both repositories while it moves.
        std::unique_lock moving(movingMutex_);
        unmanaged_.AddDevice(device);
        managed_.RemoveDevice(uuid);
    }
    active.instance->SetUnmanaged(true);
    PublishUpdate(uuid);
}

void DeviceLayerImpl::UnmanageAllDevices() {
    // An exception from one device ends the loop, and the devices after it stay managed.
    for (const auto& uuid : managed_.GetDeviceUUIDs()) UnmanageDevice(uuid);
}

void DeviceLayerImpl::ResolveOutOfSync(const boost::uuids::uuid& uuid,
                                       OutOfSyncResolution resolution) {
    auto device = managed_.FindDeviceReference(uuid).lock();
    // An unmanaged or unknown device, like one without a ready incoming instance, is left
    // unchanged without an error.
    if (!device) return;
    std::lock_guard deviceLock(*device->GetLock());
    Common::DeviceInstanceEntry incoming;
    try {
        incoming = device->GetReadyIncomingInstance();
    } catch (const Common::IDevice::DeviceInstanceNotFoundException&) {
        return;
    }
    // Read before the activation replaces it, because both the settings transfer and the event
    // need the old instance.
    const auto previous = device->GetActiveInstance();
    // The incoming instance becomes active either way; the choice decides whose settings it
    // carries. With A active and B incoming, KeepProjectSettings stores A's settings into B and
    // activates B, while TakeDeviceSettings activates B as it is. Both publish B as active and A
    // as previous.
    if (resolution == OutOfSyncResolution::KeepProjectSettings) {
        // Keep the service's configuration: the device takes over the active settings.
        incoming.instance->Recall(previous.instance->Store());
        device->ActivateInstance(incoming.instance);
    } else if (resolution == OutOfSyncResolution::TakeDeviceSettings) {
        device->ActivateInstance(incoming.instance);
    } else {
        throw std::runtime_error("Unsupported OOS resolution.");
    }
    PublishActivation(uuid, incoming.instanceId, previous.instanceId);
}

// ---- Component host ----

std::shared_ptr<Common::IDeviceInstanceHandle> DeviceLayerImpl::ReportDevice(
    const std::string& typeId, const std::string& identifier) {
    std::shared_ptr<Common::IDevice> device;
    bool wantIncoming = false;
    const auto uuid = Common::deviceIdFromText(identifier);
    // A new device is built outside the layer lock (it locks its own new mutex and calls the
    // extension's factory) and added under it unless another report added it meanwhile.
    while (!device) {
        // Declared before the lock guard and so destroyed after it: if another report added the
        // device first, the surplus one is released outside the layer lock.
        std::shared_ptr<Common::IDevice> created;
        if (!FindDevice(uuid).lock()) {
            created = Device::Create(registry_.GetFactory(typeId),
                                     std::make_shared<std::recursive_mutex>(), identifier);
        }
        std::lock_guard layer(*layerLock_);
        // Looked up again because another thread may have added or removed the device since the
        // first look, which ran without the layer lock.
        device = FindDevice(uuid).lock();
        if (!device && created) {
            device = created;
            unmanaged_.AddDevice(device);
            ZLOG(LogLevel::Debug) << "Created new device [" << Common::uuidToText(uuid) << "]";
        }
        // Without a device here it went away since the first look: build it after all.
        if (device) {
            // Only a managed device reported outside Initializing gets a separate incoming
            // instance, which leaves its active settings untouched. A new or unmanaged device, or
            // one reported during Initializing, hands out its active instance.
            wantIncoming = GetOperationMode() != OperationMode::Initializing &&
                           managed_.FindDeviceReference(uuid).lock() != nullptr;
        }
    }

    // The layer lock was released at the end of the loop body, so the two locks are not nested.
    std::lock_guard deviceLock(*device->GetLock());
    Common::DeviceInstanceEntry entry;
    if (wantIncoming) {
        ZLOG(LogLevel::Debug) << "Adding a new incoming instance to device ["
                              << Common::uuidToText(uuid) << "]";
        entry = device->CreateInstance(InstanceClassification::Incoming,
                                       static_cast<std::int64_t>(std::time(nullptr)));
    } else {
        ZLOG(LogLevel::Trace) << "Using active instance in device [" << Common::uuidToText(uuid)
                              << "]";
        entry = device->GetActiveInstance();
    }
    // The handle shares the device's own mutex, so whoever locks through it excludes the methods
    // here that lock the device. It refers to the instance weakly and does not prolong its life.
    return std::make_shared<DeviceInstanceHandle>(uuid, device->GetLock(), entry.instance);
}

void DeviceLayerImpl::RegisterFactory(
    const std::shared_ptr<Common::IDeviceInstanceFactory>& factory) {
    registry_.RegisterFactory(factory);
}

void DeviceLayerImpl::UnregisterFactory(const std::string& typeId) {
    registry_.UnregisterFactory(typeId);
}

void DeviceLayerImpl::InvalidateDevice(const std::weak_ptr<Common::IDeviceInstanceHandle>& weak) {
    auto handle = weak.lock();
    if (!handle) {
        ZLOG(LogLevel::Warning) << "Invalidate expired device not possible.";
        return;
    }
    try {
        // Only queues the update; the work itself is done later on a worker thread. The two
        // expected exceptions are logged here and do not reach the caller.
        RequestUpdate(handle);
    } catch (const Common::IDeviceInstanceHandle::NoDeviceInstanceException&) {
        ZLOG(LogLevel::Error) << "Invalidate device failed since device is unknown to us.";
    } catch (const IDeviceManager::DeviceNotFoundException&) {
        ZLOG(LogLevel::Error) << "Invalidate device failed since device is unknown to us.";
    }
}

void DeviceLayerImpl::RequestUpdate(const std::shared_ptr<Common::IDeviceInstanceHandle>& handle) {
    // Held over both the choice of the queue and the push, so a mode switch cannot replace the
    // queue in between.
    std::lock_guard lock(modeMutex_);
    // Other handle types are turned away here because the worker throws when it meets one.
    const auto* ours = dynamic_cast<const DeviceInstanceHandle*>(handle.get());
    if (!ours) {
        ZLOG(LogLevel::Trace) << "Unknown handle type for requested device update for instance.";
        return;
    }
    auto copy = std::make_shared<DeviceInstanceHandle>(*ours);
    if ((mode_ == OperationMode::NotStarted || mode_ == OperationMode::Normal) && normalQueue_) {
        normalQueue_->Push(copy);
    } else if (mode_ == OperationMode::Initializing && initializationQueue_) {
        // Stays queued until the switch to Normal or NotStarted starts the worker.
        initializationQueue_->Push(copy);
    } else if (ours->HasInstance()) {
        // Reached while disposing or when the mode has no queue. The request is dropped in either
        // case, and logged if the instance still exists.
        ZLOG(LogLevel::Trace) << "Dropping Requested Device Update for Instance.";
    }
}

// ---- System component ----

void DeviceLayerImpl::recall(const Common::Bytes& settings) {
    // Empty settings leave the log level as it is; the parser would throw on empty input.
    if (settings.empty()) return;
    // A log level that is no text is read from its JSON form, which is written level by level.
    if (!Common::jsonNestingWithin(
            std::string_view(reinterpret_cast<const char*>(settings.data()), settings.size()),
            Common::kMaxDataNesting)) {
        throw std::invalid_argument("Device layer settings are nested too deeply.");
    }
    const auto json = nlohmann::json::parse(settings.begin(), settings.end());
    // JSON that is not an object, or has no log_level, changes nothing, whereas malformed JSON
    // throws from parse.
    if (!json.is_object()) return;
    const auto level = json.find("log_level");
    if (level == json.end()) return;
    // A text value is taken without its quotes, so "Debug" is looked up as Debug, while dump would
    // keep them. The number 3 becomes the text 3.
    Logger::setLogLevel(
        Logger::logLevelFromName(level->is_string() ? level->get<std::string>() : level->dump()));
}

// ---- Update outcomes ----

void DeviceLayerImpl::OnDeviceStateChanged(const std::weak_ptr<Common::IDevice>& weak,
                                           const boost::uuids::uuid& previousActiveInstance,
                                           DeviceStateCode previousState,
                                           const boost::uuids::uuid& activeInstance,
                                           DeviceStateCode state) {
    auto device = weak.lock();
    if (!device) return;
    // The mutex is recursive, so this also works when the worker thread calls in with the device
    // already locked.
    std::lock_guard deviceLock(*device->GetLock());
    const auto uuid = device->GetUUID();
    const bool managed = managed_.FindDeviceReference(uuid).lock() != nullptr;
    if ((state == DeviceStateCode::Virtual || state == DeviceStateCode::Offline) && !managed) {
        // An unmanaged device that went away is forgotten.
        managed_.RemoveDevice(uuid);
        unmanaged_.RemoveDevice(uuid);
        PublishDiscovery(uuid, false);
        // Ends here, so a forgotten device causes neither an activation nor an update event.
        return;
    }
    // The two checks are independent. A change from instance A to B together with OutOfSync to
    // InSync publishes the activation first and then the update; if nothing changed, no event goes
    // out.
    if (activeInstance != previousActiveInstance) {
        PublishActivation(uuid, activeInstance, previousActiveInstance);
    }
    if (state != previousState) PublishUpdate(uuid);
}

// ---- Events ----

void DeviceLayerImpl::PublishDiscovery(const boost::uuids::uuid& device, bool found) {
    auto event = std::make_shared<Common::DeviceManagerDeviceDiscoveryEvent>(device, found);
    // Discovery events share one identifier for all devices, so a subscriber can learn of a UUID
    // it does not know yet. The update and activation events below are addressed by device UUID.
    eventSink_.Publish(Common::DeviceManagerDeviceDiscoveryEventSubscriptionIdentifier(), event);
}

void DeviceLayerImpl::PublishUpdate(const boost::uuids::uuid& device) {
    auto event = std::make_shared<Common::DeviceManagerDeviceUpdateEvent>(device);
    eventSink_.Publish(Common::DeviceManagerDeviceUpdateEventSubscriptionIdentifier(device), event);
}

void DeviceLayerImpl::PublishActivation(const boost::uuids::uuid& device,
                                        const boost::uuids::uuid& active,
                                        const boost::uuids::uuid& previous) {
    auto event = std::make_shared<Common::DeviceManagerDeviceInstanceActivationEvent>(
        device, active, previous);
    eventSink_.Publish(
        Common::DeviceManagerDeviceInstanceActivationEventSubscriptionIdentifier(device), event);
}

}  // namespace DeviceLayer
