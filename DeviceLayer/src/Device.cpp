/*
 * Keeps a device's instances as a list of classified entries, derives the device state from them
 * and converts the list to and from JSON. Creation yields one active entry; incoming entries join
 * later, and an update that changes an incoming entry's state promotes, keeps or drops it.
 * Promotion goes through ActivateInstance, which retires the former active entry by way of Prune.
 * Public methods that touch the list take the recursive device lock, so they can call one another,
 * while the private finders and Prune rely on their caller holding it. UUID and type id have a
 * mutex of their own, taken last.
 */
#include "Device.hpp"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "Base64.hpp"
#include "device/IDeviceInstance.hpp"
#include "device/ZeltoIDGenerator.hpp"

namespace DeviceLayer {

using Common::DeviceInstanceEntry;
using Common::DeviceStateCode;
using Common::IDeviceInstance;
using Common::InstanceClassification;
using Common::InstanceState;

namespace {

// Wall-clock time cut to whole seconds, so 12.9 s becomes 12. Entries made close together can
// therefore carry equal times, which Prune has to tell apart.
std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A device whose single instance is active; the UUID is left for the caller to set.
std::shared_ptr<Device> createWithActiveInstance(
    const std::shared_ptr<Common::IDeviceInstanceFactory>& factory,
    const std::shared_ptr<std::recursive_mutex>& lock, auto makeDevice) {
    // Both checks must come before makeDevice, because the constructor dereferences the factory
    // and CreateInstance dereferences the lock.
    if (!factory) throw Common::IDevice::DeviceException("Cannot create device, invalid factory.");
    if (!lock) throw Common::IDevice::DeviceException("Cannot create device, invalid lock.");
    // The construction is passed in as a callable because Device::Private is a private type that
    // this free function cannot name; the Create members can.
    std::shared_ptr<Device> device = makeDevice();
    device->CreateInstance(InstanceClassification::Active, nowSeconds());
    return device;
}

// Asks the factory for a new instance; a factory that returns none is an extension error that
// would otherwise leave an entry without an instance.
std::shared_ptr<IDeviceInstance> newInstance(Common::IDeviceInstanceFactory& factory) {
    std::shared_ptr<IDeviceInstance> instance = factory.CreateInstance();
    if (!instance) {
        throw Common::IDevice::DeviceException("Cannot create instance, factory returned none.");
    }
    return instance;
}

}  // namespace

// Expects a non-null factory. The type id is copied so that GetTypeID still answers after the
// weakly held factory has gone. The UUID stays nil until SetIdentity is called.
Device::Device(Private, const std::shared_ptr<Common::IDeviceInstanceFactory>& factory,
               const std::shared_ptr<std::recursive_mutex>& lock)
    : factory_(factory), lock_(lock), typeId_(factory->GetTypeID()) {}

// The instance has to exist before the UUID can be set, since the identifier is read from it. It
// must therefore be able to report its identifier straight after the factory created it.
std::shared_ptr<Device> Device::Create(
    const std::shared_ptr<Common::IDeviceInstanceFactory>& factory,
    const std::shared_ptr<std::recursive_mutex>& lock) {
    auto device = createWithActiveInstance(
        factory, lock, [&] { return std::make_shared<Device>(Private{}, factory, lock); });
    const std::string identifier = device->GetActiveInstance().instance->GetDeviceIdentifier();
    device->SetIdentity(Common::deviceIdFromText(identifier), device->GetTypeID());
    return device;
}

// Here the identifier comes from the caller and the new instance is not asked for one; the UUID is
// derived by the same function as in the other overload.
std::shared_ptr<Device> Device::Create(
    const std::shared_ptr<Common::IDeviceInstanceFactory>& factory,
    const std::shared_ptr<std::recursive_mutex>& lock, const std::string& identifier) {
    auto device = createWithActiveInstance(
        factory, lock, [&] { return std::make_shared<Device>(Private{}, factory, lock); });
    device->SetIdentity(Common::deviceIdFromText(identifier), device->GetTypeID());
    return device;
}

// Returns a copy under the identity mutex alone, so a reader does not wait for a thread that holds
// the device lock during a long instance update.
boost::uuids::uuid Device::GetUUID() const {
    std::lock_guard identity(identityMutex_);
    return uuid_;
}

std::string Device::GetTypeID() const {
    std::lock_guard identity(identityMutex_);
    return typeId_;
}

// Needs no locking because the pointer is const after construction. The mutex is recursive, so a
// caller may hold it across several calls to make them one atomic step.
std::shared_ptr<std::recursive_mutex> Device::GetLock() const {
    return lock_;
}

// Replaces both values in one locked step, but the two getters lock separately. A reader that
// needs a matching pair must hold the device lock, under which Recall makes this call.
void Device::SetIdentity(const boost::uuids::uuid& uuid, const std::string& typeId) {
    std::lock_guard identity(identityMutex_);
    uuid_ = uuid;
    typeId_ = typeId;
}

// Compares addresses, not contents, and gives end() when nothing matches. The iterator is valid
// only until the list next grows or shrinks, so callers search again after anything that may alter
// it.
Device::Entries::iterator Device::FindEntry(const IDeviceInstance* instance) {
    return std::find_if(instances_.begin(), instances_.end(),
                        [instance](const auto& entry) { return entry.instance.get() == instance; });
}

Device::Entries::iterator Device::FindEntry(const boost::uuids::uuid& instanceId) {
    return std::find_if(instances_.begin(), instances_.end(),
                        [&](const auto& entry) { return entry.instanceId == instanceId; });
}

Device::Entries::iterator Device::FindActiveEntry() {
    return std::find_if(instances_.begin(), instances_.end(), [](const auto& entry) {
        return entry.classification == InstanceClassification::Active;
    });
}

// Only Active and Incoming can be created. An incoming entry displaces the one before it, but the
// survivor is the entry with the greatest creation time: with an existing entry at 200, a new one
// passed 150 would itself be pruned, although it is still returned.
DeviceInstanceEntry Device::CreateInstance(InstanceClassification classification,
                                           std::int64_t creationTime) {
    std::lock_guard guard(*lock_);
    const auto factory = factory_.lock();
    if (!factory) throw DeviceException("Cannot create instance, invalid factory.");
    if (classification == InstanceClassification::Unclassified) {
        throw DeviceException("Cannot create unclassified instance, maximum count exceeded.");
    }
    if (classification != InstanceClassification::Active &&
        classification != InstanceClassification::Incoming) {
        throw DeviceException("Cannot create instance, unknown classification.");
    }
    DeviceInstanceEntry entry{Common::randomUuid(), classification, creationTime,
                              newInstance(*factory), lock_};
    if (classification == InstanceClassification::Incoming) {
        instances_.push_back(entry);
        Prune(InstanceClassification::Incoming, 1);
        // Also drops entries that ClassifyInstance or Recall left unclassified, as none of these
        // are kept.
        Prune(InstanceClassification::Unclassified, 0);
        return entry;
    }
    // A new active instance joins as unclassified and is then activated, which retires the
    // instance that was active so far.
    entry.classification = InstanceClassification::Unclassified;
    instances_.push_back(entry);
    ActivateInstance(entry.instance);
    // Read back from the list because the local copy still says Unclassified; ActivateInstance
    // changed only the stored entry.
    return GetActiveInstance();
}

// Not usable for Active, since RemoveInstance refuses the active entry. For a maximum of 1 and
// creation times 100, 105, 105 at positions 0, 1, 2, the sorted positions are 2, 1, 0, so position
// 2 stays and the other two go.
void Device::Prune(InstanceClassification classification, std::size_t maximum) {
    struct Candidate {
        std::int64_t creationTime;
        std::size_t position;
        std::shared_ptr<IDeviceInstance> instance;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < instances_.size(); ++i) {
        if (instances_[i].classification == classification) {
            candidates.push_back({instances_[i].creationTime, i, instances_[i].instance});
        }
    }
    if (candidates.size() <= maximum) return;
    // Newest first. Creation times have whole seconds, so entries created within the same second
    // are ordered by their place in the list: the later one is the newer. Without this, an entry
    // that was just created could be pruned in favour of an older one of the same second.
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        if (a.creationTime != b.creationTime) return a.creationTime > b.creationTime;
        return a.position > b.position;
    });
    // Removal goes by instance pointer because each erase shifts the later entries, which would
    // make the recorded positions stale.
    for (std::size_t i = maximum; i < candidates.size(); ++i) {
        RemoveInstance(candidates[i].instance);
    }
}

// Incoming entries take precedence over the active one: any that is Ready gives OutOfSync at once,
// otherwise any that is Incompatible gives Incompatible. Only then does the active entry decide,
// so a Ready active instance beside a NotReady incoming one still reports InSync.
DeviceStateCode Device::GetState() {
    std::lock_guard guard(*lock_);
    // The instances are asked one by one; each is held while it answers.
    bool incompatibleIncoming = false;
    // Indexing with a fresh size check tolerates an instance that calls back into the device on
    // this thread and changes the list; the recursive lock permits that, and iterators would be
    // invalidated.
    for (std::size_t i = 0; i < instances_.size(); ++i) {
        if (instances_[i].classification != InstanceClassification::Incoming) continue;
        const std::shared_ptr<IDeviceInstance> instance = instances_[i].instance;
        const InstanceState state = instance->GetInstanceState();
        if (state == InstanceState::Ready) return DeviceStateCode::OutOfSync;
        if (state == InstanceState::Incompatible) incompatibleIncoming = true;
    }
    if (incompatibleIncoming) return DeviceStateCode::Incompatible;
    switch (GetActiveInstance().instance->GetInstanceState()) {
        case InstanceState::Ready:
            return DeviceStateCode::InSync;
        case InstanceState::Offline:
            return DeviceStateCode::Offline;
        case InstanceState::Virtual:
            return DeviceStateCode::Virtual;
        case InstanceState::Incompatible:
            return DeviceStateCode::Incompatible;
        case InstanceState::NotReady:
            return DeviceStateCode::NotReady;
    }
    throw std::runtime_error("Not implemented! InstanceState @Device::GetState()");
}

// An instance that is not in the list is ignored, whereas the active one raises an exception, so
// removal cannot leave the device without an active entry.
void Device::RemoveInstance(const std::shared_ptr<IDeviceInstance>& instance) {
    std::lock_guard guard(*lock_);
    const auto active = FindActiveEntry();
    if (active != instances_.end() && active->instance == instance) {
        throw DeviceException("Cannot remove active instance.");
    }
    const auto entry = FindEntry(instance.get());
    if (entry != instances_.end()) instances_.erase(entry);
}

void Device::RemoveInstance(const boost::uuids::uuid& instanceId) {
    std::lock_guard guard(*lock_);
    const auto entry = FindEntry(instanceId);
    if (entry == instances_.end()) return;
    // A copy rather than a reference into the list, because the erase in the other overload moves
    // or destroys the element referred to.
    const std::shared_ptr<IDeviceInstance> instance = entry->instance;
    RemoveInstance(instance);
}

void Device::ResetToActiveInstance() {
    std::lock_guard guard(*lock_);
    // Taken by value before the list is overwritten. If there is no active entry this throws and
    // the list stays unchanged.
    DeviceInstanceEntry active = GetActiveInstance();
    instances_.assign(1, std::move(active));
}

bool Device::HasInstance(const IDeviceInstance& instance) {
    std::lock_guard guard(*lock_);
    return FindEntry(&instance) != instances_.end();
}

// The result is a copy of the entry, so changing its classification or time does not affect the
// device, though the instance itself is shared.
DeviceInstanceEntry Device::GetInstance(const std::shared_ptr<IDeviceInstance>& instance) {
    std::lock_guard guard(*lock_);
    const auto entry = FindEntry(instance.get());
    if (entry == instances_.end()) throw DeviceInstanceNotFoundException();
    return *entry;
}

DeviceInstanceEntry Device::GetInstance(const boost::uuids::uuid& instanceId) {
    std::lock_guard guard(*lock_);
    const auto entry = FindEntry(instanceId);
    if (entry == instances_.end()) throw DeviceInstanceNotFoundException();
    return *entry;
}

DeviceInstanceEntry Device::GetInstance(const IDeviceInstance& instance) {
    std::lock_guard guard(*lock_);
    const auto entry = FindEntry(&instance);
    if (entry == instances_.end()) throw DeviceInstanceNotFoundException();
    return *entry;
}

std::vector<DeviceInstanceEntry> Device::GetInstances(InstanceClassification classification) {
    std::lock_guard guard(*lock_);
    std::vector<DeviceInstanceEntry> result;
    std::copy_if(instances_.begin(), instances_.end(), std::back_inserter(result),
                 [&](const auto& entry) { return entry.classification == classification; });
    return result;
}

std::vector<DeviceInstanceEntry> Device::GetInstances() {
    std::lock_guard guard(*lock_);
    return instances_;
}

DeviceInstanceEntry Device::GetActiveInstance() {
    std::lock_guard guard(*lock_);
    const auto active = FindActiveEntry();
    if (active == instances_.end()) {
        throw std::runtime_error("FATAL, device impl. error, no active instance.");
    }
    return *active;
}

// Gives the first match in list order, with the same condition that makes GetState report
// OutOfSync. The entry is copied before its state is asked, which keeps the instance alive during
// that call.
DeviceInstanceEntry Device::GetReadyIncomingInstance() {
    std::lock_guard guard(*lock_);
    for (std::size_t i = 0; i < instances_.size(); ++i) {
        if (instances_[i].classification != InstanceClassification::Incoming) continue;
        const DeviceInstanceEntry entry = instances_[i];
        if (entry.instance->GetInstanceState() == InstanceState::Ready) return entry;
    }
    throw DeviceInstanceNotFoundException();
}

void Device::ActivateInstance(const std::shared_ptr<IDeviceInstance>& instance) {
    std::lock_guard guard(*lock_);
    const auto entry = FindEntry(instance.get());
    if (entry == instances_.end()) throw DeviceInstanceNotFoundException();
    const auto previous = FindActiveEntry();
    // Activating the active instance again is a no-op; going on would mark that same entry
    // unclassified and then prune it.
    if (previous == entry) return;
    // Must precede the pruning below: an entry that CreateInstance has just added is still
    // unclassified and would be removed along with the former active one.
    entry->classification = InstanceClassification::Active;
    if (previous != instances_.end()) {
        // The instance that was active leaves the device.
        previous->classification = InstanceClassification::Unclassified;
        previous->creationTime = nowSeconds();
        // Comes last because the erase invalidates both iterators.
        Prune(InstanceClassification::Unclassified, 0);
    }
}

void Device::ActivateInstance(const boost::uuids::uuid& instanceId) {
    std::lock_guard guard(*lock_);
    const auto entry = FindEntry(instanceId);
    if (entry == instances_.end()) throw DeviceInstanceNotFoundException();
    const std::shared_ptr<IDeviceInstance> instance = entry->instance;
    ActivateInstance(instance);
}

// The active entry cannot be demoted directly; it loses its place only when another is activated.
// Other changes merely relabel the entry, without pruning, so one set to Unclassified stays until
// the next prune of that class.
void Device::ClassifyInstance(const std::shared_ptr<IDeviceInstance>& instance,
                              InstanceClassification classification) {
    std::lock_guard guard(*lock_);
    const auto entry = FindEntry(instance.get());
    if (entry == instances_.end()) throw DeviceInstanceNotFoundException();
    if (entry->classification == classification) return;
    if (entry == FindActiveEntry()) {
        throw DeviceException("Invalid re-classification of currently active instance.");
    }
    if (classification == InstanceClassification::Active) {
        ActivateInstance(instance);
    } else {
        entry->classification = classification;
    }
}

void Device::ClassifyInstance(const boost::uuids::uuid& instanceId,
                              InstanceClassification classification) {
    std::lock_guard guard(*lock_);
    const auto entry = FindEntry(instanceId);
    if (entry == instances_.end()) throw DeviceInstanceNotFoundException();
    const std::shared_ptr<IDeviceInstance> instance = entry->instance;
    ClassifyInstance(instance, classification);
}

void Device::UpdateInstance(const std::shared_ptr<IDeviceInstance>& instance, bool unmanaged) {
    std::lock_guard guard(*lock_);
    const auto entry = FindEntry(instance.get());
    if (entry == instances_.end()) throw DeviceInstanceNotFoundException();
    // The copied pointer keeps the mutex alive until the guard releases it, even if the entry is
    // erased meanwhile. Entries made here share the device lock, so this second locking relies on
    // the mutex being recursive.
    const std::shared_ptr<std::recursive_mutex> entryLock = entry->lock;
    std::lock_guard entryGuard(*entryLock);
    // Held here: the extension may change the device's entries while it updates.
    const std::shared_ptr<IDeviceInstance> target = entry->instance;

    const InstanceState before = target->GetInstanceState();
    target->Update();
    const InstanceState after = target->GetInstanceState();
    // Only a change of state leads to action: an incoming instance that was Ready before and after
    // the update is not compared with the active one again.
    if (after == before) return;
    // The earlier iterator may be stale after Update, and the entry may have been removed or
    // reclassified, so it is looked up afresh.
    const auto updated = FindEntry(target.get());
    if (updated == instances_.end() ||
        updated->classification != InstanceClassification::Incoming) {
        return;
    }
    if (after == InstanceState::Ready) {
        // A managed device keeps its configuration unless the device agrees with it; otherwise
        // the incoming instance stays and the device reports being out of sync.
        if (unmanaged || GetActiveInstance().instance->Matches(*target)) ActivateInstance(target);
    } else if (after == InstanceState::Offline ||
               (after == InstanceState::Incompatible && unmanaged)) {
        // An incompatible incoming instance of a managed device is kept instead, and GetState then
        // reports Incompatible unless another incoming one is Ready.
        RemoveInstance(target);
    }
}

// Writes every entry whatever its classification. Recall reads the same key names, so the two must
// change together. The lock is left out because it belongs to the living object.
Common::Bytes Device::Store() {
    std::lock_guard guard(*lock_);
    nlohmann::json instances = nlohmann::json::array();
    for (const auto& entry : instances_) {
        nlohmann::json descriptor = nlohmann::json::object();
        descriptor["CreationDateTime"] = entry.creationTime;
        nlohmann::json stored = nlohmann::json::object();
        stored["InstanceID"] = Common::uuidToText(entry.instanceId);
        // The enumerator's number becomes part of the stored data, so renumbering
        // InstanceClassification would change the meaning of blocks already saved.
        stored["Classification"] = static_cast<std::int32_t>(entry.classification);
        stored["Descriptor"] = std::move(descriptor);
        stored["Instance"] = base64Encode(entry.instance->Store());
        instances.push_back(std::move(stored));
    }
    nlohmann::json device = nlohmann::json::object();
    device["DeviceID"] = Common::uuidToText(GetUUID());
    device["TypeID"] = GetTypeID();
    device["Instances"] = std::move(instances);
    return Common::bytesFromText(device.dump());
}

void Device::Recall(const Common::Bytes& data) {
    std::lock_guard guard(*lock_);
    const nlohmann::json device = nlohmann::json::parse(data.begin(), data.end());
    const auto typeId = device.at("TypeID").get<std::string>();
    const auto factory = factory_.lock();
    // The factory must still exist and be of the stored type, since the instance blocks are handed
    // to instances that it creates.
    if (!factory || factory->GetTypeID() != typeId) {
        throw DeviceException("Device does not match recall data.");
    }
    const boost::uuids::uuid uuid = Common::uuidFromText(device.at("DeviceID").get<std::string>());
    // The recalled entries are built aside and replace the current ones only when all of them
    // could be read, so a damaged block leaves the device as it was.
    Entries recalled;
    for (const auto& stored : device.at("Instances").get_ref<const nlohmann::json::array_t&>()) {
        DeviceInstanceEntry entry;
        entry.instanceId = Common::uuidFromText(stored.at("InstanceID").get<std::string>());
        entry.classification =
            static_cast<InstanceClassification>(stored.at("Classification").get<std::int32_t>());
        entry.creationTime = stored.at("Descriptor").at("CreationDateTime").get<std::int64_t>();
        const Common::Bytes block = base64Decode(stored.at("Instance").get<std::string>());
        entry.instance = newInstance(*factory);
        entry.instance->Recall(block);
        // Recalled entries get this device's own lock, just like created ones, which
        // UpdateInstance depends on.
        entry.lock = lock_;
        recalled.push_back(std::move(entry));
    }
    // Everything that reads the stored data is done by now. The swap leaves the old entries in the
    // local list, which is destroyed before the device lock is released.
    SetIdentity(uuid, typeId);
    instances_.swap(recalled);
}

}  // namespace DeviceLayer
