#pragma once

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/IDevice.hpp"
#include "device/IDeviceInstanceFactory.hpp"

namespace DeviceLayer {

// A device with its list of instances (see Common::IDevice). The instances come from the
// device's factory, of which the device keeps only a weak reference: when the extension's factory
// is gone, creating instances and recalling fail while everything else keeps working.
class Device : public Common::IDevice {
    struct Private {};

  public:
    // A device with one active instance; its UUID is derived from that instance's identifier.
    // The lock is the fresh recursive mutex the device layer created for this device.
    static std::shared_ptr<Device> Create(
        const std::shared_ptr<Common::IDeviceInstanceFactory>& factory,
        const std::shared_ptr<std::recursive_mutex>& lock);
    // A device with one active instance whose UUID is derived from `identifier`, the text the
    // extension reported for a discovered device.
    static std::shared_ptr<Device> Create(
        const std::shared_ptr<Common::IDeviceInstanceFactory>& factory,
        const std::shared_ptr<std::recursive_mutex>& lock, const std::string& identifier);

    Device(Private, const std::shared_ptr<Common::IDeviceInstanceFactory>& factory,
           const std::shared_ptr<std::recursive_mutex>& lock);
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    boost::uuids::uuid GetUUID() const override;
    std::string GetTypeID() const override;
    std::shared_ptr<std::recursive_mutex> GetLock() const override;
    Common::DeviceInstanceEntry CreateInstance(Common::InstanceClassification classification,
                                               std::int64_t creationTime) override;
    Common::DeviceStateCode GetState() override;
    void RemoveInstance(const std::shared_ptr<Common::IDeviceInstance>& instance) override;
    void RemoveInstance(const boost::uuids::uuid& instanceId) override;
    void ResetToActiveInstance() override;
    bool HasInstance(const Common::IDeviceInstance& instance) override;
    Common::DeviceInstanceEntry GetInstance(
        const std::shared_ptr<Common::IDeviceInstance>& instance) override;
    Common::DeviceInstanceEntry GetInstance(const boost::uuids::uuid& instanceId) override;
    Common::DeviceInstanceEntry GetInstance(const Common::IDeviceInstance& instance) override;
    std::vector<Common::DeviceInstanceEntry> GetInstances(
        Common::InstanceClassification classification) override;
    std::vector<Common::DeviceInstanceEntry> GetInstances() override;
    Common::DeviceInstanceEntry GetActiveInstance() override;
    Common::DeviceInstanceEntry GetReadyIncomingInstance() override;
    void ActivateInstance(const std::shared_ptr<Common::IDeviceInstance>& instance) override;
    void ActivateInstance(const boost::uuids::uuid& instanceId) override;
    void ClassifyInstance(const std::shared_ptr<Common::IDeviceInstance>& instance,
                          Common::InstanceClassification classification) override;
    void ClassifyInstance(const boost::uuids::uuid& instanceId,
                          Common::InstanceClassification classification) override;
    void UpdateInstance(const std::shared_ptr<Common::IDeviceInstance>& instance,
                        bool unmanaged) override;
    Common::Bytes Store() override;
    void Recall(const Common::Bytes& data) override;

  private:
    using Entries = std::vector<Common::DeviceInstanceEntry>;

    Entries::iterator FindEntry(const Common::IDeviceInstance* instance);
    Entries::iterator FindEntry(const boost::uuids::uuid& instanceId);
    Entries::iterator FindActiveEntry();
    // Removes the oldest entries of the classification until at most `maximum` are left.
    void Prune(Common::InstanceClassification classification, std::size_t maximum);
    void SetIdentity(const boost::uuids::uuid& uuid, const std::string& typeId);

    std::weak_ptr<Common::IDeviceInstanceFactory> factory_;
    const std::shared_ptr<std::recursive_mutex> lock_;
    // UUID and type are read without the device lock (the repositories sort by the UUID), while
    // Recall replaces them under it; this leaf mutex keeps those reads whole.
    mutable std::mutex identityMutex_;
    boost::uuids::uuid uuid_{};
    std::string typeId_;
    Entries instances_;
};

}  // namespace DeviceLayer
