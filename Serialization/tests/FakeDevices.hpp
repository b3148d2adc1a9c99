#pragma once

#include <boost/uuid/uuid.hpp>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/IDevice.hpp"
#include "device/IDeviceInstance.hpp"
#include "device/IDeviceManager.hpp"

// Devices, instances and a device manager that answer what the device and instance visitors ask:
// a device's UUID and state, the device of an instance and the instance's entry. Anything else
// raises std::logic_error.
namespace SerializationFakes {

// Returns the exception instead of throwing it, so that each stub has its own throw statement and
// needs no return value.
inline std::logic_error NotUsed() {
    return std::logic_error("not used by the serialiser");
}

// An OCA device tree root that is no device instance.
class FakeOcaDevice : public OCAModel::IOcaDevice {
  public:
    std::weak_ptr<OCAModel::IOcaRoot> GetObject(OCAModel::OcaObjectIdentification) override {
        throw NotUsed();
    }
};

// Carries no data, since only its address matters: its ID and classification are kept in the entry
// of the FakeDevice that lists it.
class FakeDeviceInstance : public Common::IDeviceInstance {
  public:
    std::weak_ptr<OCAModel::IOcaRoot> GetObject(OCAModel::OcaObjectIdentification) override {
        throw NotUsed();
    }
    std::string GetDeviceIdentifier() override { throw NotUsed(); }
    void Update() override { throw NotUsed(); }
    bool Matches(IDeviceInstance&) override { throw NotUsed(); }
    void SetUnmanaged(bool) override { throw NotUsed(); }
    Common::InstanceState GetInstanceState() override { throw NotUsed(); }
    Common::Bytes Store() override { throw NotUsed(); }
    void Recall(const Common::Bytes&) override { throw NotUsed(); }
};

class FakeDevice : public Common::IDevice {
  public:
    explicit FakeDevice(const boost::uuids::uuid& uuid) : uuid_(uuid) {}

    // Lists the instance with the given ID and classification.
    void List(const std::shared_ptr<Common::IDeviceInstance>& instance,
              const boost::uuids::uuid& instanceId, Common::InstanceClassification classification) {
        // Fields of the entry that are not set here keep what its default construction gives them.
        // The entry shares ownership, so the device keeps the instance alive. Listing an instance
        // twice adds a second entry, but lookups keep finding the first.
        Common::DeviceInstanceEntry entry;
        entry.instanceId = instanceId;
        entry.classification = classification;
        entry.instance = instance;
        entries_.push_back(entry);
    }

    boost::uuids::uuid GetUUID() const override { return uuid_; }
    // This overload, taking a reference, is the one that answers; those taking a shared pointer or
    // a UUID throw NotUsed. It returns a copy of the entry, so changing the result does not change
    // the device.
    Common::DeviceInstanceEntry GetInstance(const Common::IDeviceInstance& instance) override {
        for (const auto& entry : entries_) {
            if (entry.instance.get() == &instance) return entry;
        }
        throw DeviceInstanceNotFoundException();
    }
    // Answers false for an unknown instance where GetInstance throws, which lets the manager try
    // one device after another.
    bool HasInstance(const Common::IDeviceInstance& instance) override {
        for (const auto& entry : entries_) {
            if (entry.instance.get() == &instance) return true;
        }
        return false;
    }

    std::string GetTypeID() const override { throw NotUsed(); }
    std::shared_ptr<std::recursive_mutex> GetLock() const override { throw NotUsed(); }
    Common::DeviceInstanceEntry CreateInstance(Common::InstanceClassification,
                                               std::int64_t) override {
        throw NotUsed();
    }
    // The state comes from the manager's GetDeviceState, so code that asks the device itself fails
    // the test at once.
    Common::DeviceStateCode GetState() override { throw NotUsed(); }
    void RemoveInstance(const std::shared_ptr<Common::IDeviceInstance>&) override {
        throw NotUsed();
    }
    void RemoveInstance(const boost::uuids::uuid&) override { throw NotUsed(); }
    void ResetToActiveInstance() override { throw NotUsed(); }
    Common::DeviceInstanceEntry GetInstance(
        const std::shared_ptr<Common::IDeviceInstance>&) override {
        throw NotUsed();
    }
    Common::DeviceInstanceEntry GetInstance(const boost::uuids::uuid&) override { throw NotUsed(); }
    std::vector<Common::DeviceInstanceEntry> GetInstances(Common::InstanceClassification) override {
        throw NotUsed();
    }
    std::vector<Common::DeviceInstanceEntry> GetInstances() override { throw NotUsed(); }
    Common::DeviceInstanceEntry GetActiveInstance() override { throw NotUsed(); }
    Common::DeviceInstanceEntry GetReadyIncomingInstance() override { throw NotUsed(); }
    void ActivateInstance(const std::shared_ptr<Common::IDeviceInstance>&) override {
        throw NotUsed();
    }
    void ActivateInstance(const boost::uuids::uuid&) override { throw NotUsed(); }
    void ClassifyInstance(const std::shared_ptr<Common::IDeviceInstance>&,
                          Common::InstanceClassification) override {
        throw NotUsed();
    }
    void ClassifyInstance(const boost::uuids::uuid&, Common::InstanceClassification) override {
        throw NotUsed();
    }
    void UpdateInstance(const std::shared_ptr<Common::IDeviceInstance>&, bool) override {
        throw NotUsed();
    }
    Common::Bytes Store() override { throw NotUsed(); }
    void Recall(const Common::Bytes&) override { throw NotUsed(); }

  private:
    boost::uuids::uuid uuid_;
    // In the order of the List calls; the searches above take the first match.
    std::vector<Common::DeviceInstanceEntry> entries_;
};

// Keeps devices and their states apart: the list serves the search by instance, the map the search
// by UUID. Both are filled by Add alone, so a device that was not added is unknown to either
// search.
class FakeDeviceManager : public DeviceLayer::IDeviceManager {
  public:
    // Makes the device known with the public state.
    void Add(const std::shared_ptr<FakeDevice>& device, DeviceLayer::DeviceState state) {
        // The device is shared and not copied, so an instance listed in it after this call is
        // found as well.
        devices_.push_back(device);
        // Adding a device with a known UUID replaces the state: after Add with state A and then
        // with state B, GetDeviceState answers B.
        states_[device->GetUUID()] = state;
    }

    DeviceLayer::DeviceState GetDeviceState(const boost::uuids::uuid& uuid) override {
        // Uses find because operator[] would insert a default state for an unknown UUID and so
        // hide the error.
        const auto state = states_.find(uuid);
        if (state == states_.end()) throw DeviceNotFoundException();
        return state->second;
    }
    std::shared_ptr<Common::IDevice> GetDeviceOfInstance(
        const Common::IDeviceInstance& instance) override {
        // Asks the devices in the order they were added. If two of them list the same instance,
        // the first one is returned.
        for (const auto& device : devices_) {
            if (device->HasInstance(instance)) return device;
        }
        // Reached when no device lists the instance, and also when no device has been added.
        throw DeviceNotFoundException();
    }

    std::shared_ptr<Common::IDevice> CreateVirtualDevice(const std::string&) override {
        throw NotUsed();
    }
    void DisposeDevices() override { throw NotUsed(); }
    std::shared_ptr<Common::IDevice> GetDevice(const boost::uuids::uuid&) override {
        throw NotUsed();
    }
    std::weak_ptr<Common::IDevice> FindDevice(const boost::uuids::uuid&) override {
        throw NotUsed();
    }
    std::weak_ptr<Common::IDevice> FindManagedDevice(const boost::uuids::uuid&) override {
        throw NotUsed();
    }
    std::weak_ptr<Common::IDevice> FindUnmanagedDevice(const boost::uuids::uuid&) override {
        throw NotUsed();
    }
    std::vector<boost::uuids::uuid> GetDeviceUUIDs() override { throw NotUsed(); }
    void UnmanageAllDevices() override { throw NotUsed(); }
    void ManageDevice(const boost::uuids::uuid&) override { throw NotUsed(); }
    void UnmanageDevice(const boost::uuids::uuid&) override { throw NotUsed(); }
    std::vector<boost::uuids::uuid> GetManagedDeviceUUIDs() override { throw NotUsed(); }
    std::vector<boost::uuids::uuid> GetUnmanagedDeviceUUIDs() override { throw NotUsed(); }
    void ResolveOutOfSync(const boost::uuids::uuid&, DeviceLayer::OutOfSyncResolution) override {
        throw NotUsed();
    }

  private:
    std::vector<std::shared_ptr<FakeDevice>> devices_;
    // Keyed by UUID, so devices with equal UUIDs share one state even though each has its own
    // place in the list.
    std::map<boost::uuids::uuid, DeviceLayer::DeviceState> states_;
};

}  // namespace SerializationFakes
