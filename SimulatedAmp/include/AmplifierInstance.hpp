#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "IOcaManagers.hpp"
#include "ModelTable.hpp"
#include "Scheduler.hpp"
#include "SimulatedDevice.hpp"
#include "SimulationKnobs.hpp"
#include "device/IDeviceInstance.hpp"

namespace OCAModel {
class LocalSubscriptionManager;
}  // namespace OCAModel

namespace SimulatedAmp {

class DeviceManager;
class FirmwareManager;
class ISetting;
class ObjectContext;

// Object number of the root block of every instance.
inline constexpr OCAModel::OcaONo kRootBlockONo = 100;

// One instance of a simulated amplifier: its OCA object tree and, once discovery bound it, the
// simulated hardware behind it.
class AmplifierInstance : public Common::IDeviceInstance,
                          public std::enable_shared_from_this<AmplifierInstance> {
  public:
    // Format name and version of the store blocks.
    static constexpr const char* kStoreFormat = "VOSK_INSTANCE_JSON";
    static constexpr int kStoreVersion = 1;

    static std::shared_ptr<AmplifierInstance> Create(const ModelInfo& model,
                                                     std::shared_ptr<Scheduler> scheduler,
                                                     std::shared_ptr<SimulationKnobs> knobs);

    // IOcaDevice
    std::weak_ptr<OCAModel::IOcaRoot> GetObject(OCAModel::OcaObjectIdentification id) override;
    // That of the bound device, or of the simulated objects.
    std::uint64_t GetValueRevision() override;

    // IDeviceInstance
    std::string GetDeviceIdentifier() override;
    void Update() override;
    bool Matches(Common::IDeviceInstance& other) override;
    void SetUnmanaged(bool unmanaged) override;
    Common::InstanceState GetInstanceState() override;
    Common::Bytes Store() override;
    // Raises Common::ExtensionException for a block it cannot take; then nothing changed.
    void Recall(const Common::Bytes& data) override;

    const std::string& TypeId() const { return model_.name; }
    // Leaves its settings with the hardware it drove.
    ~AmplifierInstance() override;
    AmplifierInstance(const AmplifierInstance&) = delete;
    AmplifierInstance& operator=(const AmplifierInstance&) = delete;

    // The hardware discovery found for this instance; it takes the device's identity and the
    // settings the hardware has.
    void BindHardware(const std::shared_ptr<SimulatedDevice>& hardware);
    // A device of this model on the network, reached through `device` (an OCA tree of this
    // process that mirrors it): from now on its objects are the device's, its settings are read
    // from and recalled to the device, and it is Ready while `connected` says so and Offline
    // otherwise. The local objects stay what a project has while no device is bound.
    // Subscribers subscribe with the instance's own subscription manager (object number 4), the
    // same whichever device is bound: the device's changes are to be delivered there
    // (SubscriptionManager()).
    void BindRemote(std::shared_ptr<OCAModel::IOcaDevice> device, const std::string& identifier,
                    std::function<bool()> connected);
    const std::shared_ptr<OCAModel::LocalSubscriptionManager>& SubscriptionManager() const {
        return subscriptions_;
    }
    // The unit's serial number and firmware versions, which every instance of the unit reports,
    // also one recalled from a project that does not drive the hardware (yet).
    void TakeIdentity(const SimulatedDevice& unit);
    // The serial number of the device on the network that this instance stands for.
    void TakeSerial(const std::string& serial);
    bool Unmanaged();
    // The object that reports `role`, or null.
    std::shared_ptr<OCAModel::IOcaRoot> FindByRole(const std::string& role);
    // Changes a setting as the unit's own front panel would: taken when the actuator accepts the
    // value, and announced like any other change. Whether it was taken.
    bool ChangeSetting(const std::string& role, const nlohmann::json& value);
    // Every actuator setting by role.
    std::map<std::string, nlohmann::json> Settings();
    // Takes the device identifier, and the device name and the channel names, mutes and
    // attenuations of a frame of the application's earlier release, where present; other members
    // are ignored.
    void ApplyLegacyFrame(const std::string& identifier, const nlohmann::json& frame);
    // One step of the sensor drift of live hardware.
    void Drift();
    // Device name and actuator settings, as hardware keeps them.
    nlohmann::json Snapshot();

    AmplifierInstance(const ModelInfo& model, std::shared_ptr<Scheduler> scheduler,
                      std::shared_ptr<SimulationKnobs> knobs);

  private:
    class TreeBuilder;
    friend class TreeBuilder;

    void Build();
    bool HardwareLive();
    void LoadSnapshot(const nlohmann::json& snapshot);
    bool JobsSucceed();
    // Whether a soft reset reports back as done; hardware may never do so.
    bool AnswersSoftReset();
    std::vector<std::pair<std::string, nlohmann::json>> ValidatedSettings(
        const nlohmann::json& settings);

    const ModelInfo model_;
    std::shared_ptr<SimulationKnobs> knobs_;
    std::shared_ptr<OCAModel::LocalSubscriptionManager> subscriptions_;
    std::shared_ptr<ObjectContext> context_;
    std::shared_ptr<DeviceManager> deviceManager_;
    std::shared_ptr<FirmwareManager> firmwareManager_;
    // Fixed once built.
    std::map<OCAModel::OcaONo, std::shared_ptr<OCAModel::IOcaRoot>> objects_;
    std::map<std::string, std::shared_ptr<OCAModel::IOcaRoot>> byRole_;
    std::map<std::string, ISetting*> settings_;
    std::vector<std::function<void()>> drifters_;

    // The objects of the bound network device by role (those of the local tree's roles).
    std::map<std::string, std::shared_ptr<OCAModel::IOcaRoot>> RemoteByRole();
    std::shared_ptr<OCAModel::IOcaDevice> Remote();
    std::string DeviceName();
    std::shared_ptr<OCAModel::IOcaDeviceManager> RemoteDeviceManager();

    // Guarded by the context mutex.
    std::shared_ptr<OCAModel::IOcaDevice> remote_;
    std::function<bool()> remoteConnected_;
    std::string identifier_;
    std::shared_ptr<SimulatedDevice> hardware_;
    Common::InstanceState state_ = Common::InstanceState::Virtual;
    bool unmanaged_ = false;
};

}  // namespace SimulatedAmp
