/*
 * Keeps shared references to devices by UUID, each with a mutex of its own, and guards the whole
 * map with mutex_. Lookups and listings copy what they need while mutex_ is held and return it, so
 * callers use devices without blocking the repository. Clear, AddDevice and RemoveDevice move
 * outgoing references into a local that outlives the guard.
 */
#include "DeviceRepository.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace DeviceLayer {

bool UuidByteOrder::operator()(const boost::uuids::uuid& a, const boost::uuids::uuid& b) const {
    // memcmp compares as unsigned bytes, in order: the same order as a byte-wise comparison.
    return std::memcmp(a.data, b.data, sizeof(a.data)) < 0;
}

// Devices that leave the repository are released only after its mutex is unlocked: the last
// reference ends the device and its instances, and with them code of the extension, which must
// not run under a leaf lock.

void DeviceRepository::Initialize() {}

void DeviceRepository::Clear() {
    // Locals are destroyed in reverse order, so the guard unlocks before this container ends.
    // Declared after the guard, it would end the devices under the mutex.
    decltype(entries_) dropped;
    std::lock_guard guard(mutex_);
    dropped.swap(entries_);
}

std::shared_ptr<Common::IDevice> DeviceRepository::GetDevice(const boost::uuids::uuid& uuid) {
    std::lock_guard guard(mutex_);
    const auto entry = entries_.find(uuid);
    if (entry == entries_.end()) throw DeviceNotFoundException();
    return entry->second.device;
}

std::weak_ptr<Common::IDevice> DeviceRepository::FindDeviceReference(
    const boost::uuids::uuid& uuid) {
    std::lock_guard guard(mutex_);
    const auto entry = entries_.find(uuid);
    if (entry == entries_.end()) return {};
    return entry->second.device;
}

// The caller shares ownership, so the mutex stays valid after its entry is removed. An unknown
// UUID gives null.
std::shared_ptr<std::mutex> DeviceRepository::GetEntryMutex(const boost::uuids::uuid& uuid) {
    std::lock_guard guard(mutex_);
    const auto entry = entries_.find(uuid);
    if (entry == entries_.end()) return nullptr;
    return entry->second.mutex;
}

std::vector<boost::uuids::uuid> DeviceRepository::GetDeviceUUIDs() {
    std::lock_guard guard(mutex_);
    std::vector<boost::uuids::uuid> uuids;
    uuids.reserve(entries_.size());
    for (const auto& [uuid, entry] : entries_) uuids.push_back(uuid);
    return uuids;
}

void DeviceRepository::ForEachDevice(const DeviceCallback& callback) {
    // The callback runs on a snapshot without the mutex, so it may call back into the repository.
    // A device removed meanwhile is still visited.
    std::vector<std::shared_ptr<Common::IDevice>> devices;
    {
        std::lock_guard guard(mutex_);
        devices.reserve(entries_.size());
        for (const auto& [uuid, entry] : entries_) devices.push_back(entry.device);
    }
    for (const auto& device : devices) {
        if (!callback(device)) break;
    }
}

void DeviceRepository::AddDevice(const std::shared_ptr<Common::IDevice>& device) {
    if (!device) throw DeviceNotFoundException();
    const boost::uuids::uuid uuid = device->GetUUID();
    std::shared_ptr<Common::IDevice> replaced;
    std::lock_guard guard(mutex_);
    const auto entry = entries_.find(uuid);
    if (entry == entries_.end()) {
        entries_.emplace(uuid, Entry{device, std::make_shared<std::mutex>()});
    } else {
        // Only the device is exchanged. The entry's mutex stays, so earlier and later callers of
        // GetEntryMutex lock the same one.
        replaced = std::exchange(entry->second.device, device);
    }
}

void DeviceRepository::RemoveDevice(const boost::uuids::uuid& uuid) {
    // Stays empty for an unknown UUID, which makes the removal a no-op.
    decltype(entries_)::node_type removed;
    std::lock_guard guard(mutex_);
    const auto entry = entries_.find(uuid);
    if (entry != entries_.end()) removed = entries_.extract(entry);
}

}  // namespace DeviceLayer
