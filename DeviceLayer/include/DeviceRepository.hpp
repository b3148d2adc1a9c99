#pragma once

#include <map>

#include "device/IDeviceRepository.hpp"

namespace DeviceLayer {

// Orders UUIDs by their 16 bytes compared as unsigned values from first to last, which is the
// order of their canonical lower-case texts.
struct UuidByteOrder {
    bool operator()(const boost::uuids::uuid& a, const boost::uuids::uuid& b) const;
};

class DeviceRepository : public IDeviceRepository {
  public:
    void Initialize() override;
    void Clear() override;
    std::shared_ptr<Common::IDevice> GetDevice(const boost::uuids::uuid& uuid) override;
    std::weak_ptr<Common::IDevice> FindDeviceReference(const boost::uuids::uuid& uuid) override;
    std::shared_ptr<std::mutex> GetEntryMutex(const boost::uuids::uuid& uuid) override;
    std::vector<boost::uuids::uuid> GetDeviceUUIDs() override;
    void ForEachDevice(const DeviceCallback& callback) override;
    void AddDevice(const std::shared_ptr<Common::IDevice>& device) override;
    void RemoveDevice(const boost::uuids::uuid& uuid) override;

  private:
    struct Entry {
        std::shared_ptr<Common::IDevice> device;
        std::shared_ptr<std::mutex> mutex;
    };

    // Keyed by the device's UUID as it was when the device was added: the order of the map must
    // not change behind its back, even if a device's UUID does (a recall sets it anew).
    std::map<boost::uuids::uuid, Entry, UuidByteOrder> entries_;
    std::mutex mutex_;
};

}  // namespace DeviceLayer
