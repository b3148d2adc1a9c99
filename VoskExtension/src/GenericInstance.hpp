#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "device/IDeviceInstance.hpp"
#include "device/IDeviceInstanceFactory.hpp"

namespace VoskExtension {

// An AES70 device on the network whose model the model table does not know: served with the
// full tree it reports, without settings of its own (nothing to compare or recall but its
// identity). Unbound, as a project recalls it, it has no objects.
class GenericInstance : public Common::IDeviceInstance {
  public:
    static constexpr const char* kStoreFormat = "VOSK_AES70_DEVICE_JSON";
    static constexpr int kStoreVersion = 1;

    explicit GenericInstance(std::string typeId) : typeId_(std::move(typeId)) {}

    std::weak_ptr<OCAModel::IOcaRoot> GetObject(OCAModel::OcaObjectIdentification id) override;
    std::uint64_t GetValueRevision() override;
    std::string GetDeviceIdentifier() override;
    void Update() override;
    bool Matches(Common::IDeviceInstance& other) override;
    void SetUnmanaged(bool) override {}
    Common::InstanceState GetInstanceState() override;
    Common::Bytes Store() override;
    // Raises Common::ExtensionException for a block it cannot take; then nothing changed.
    void Recall(const Common::Bytes& data) override;

    void BindRemote(std::shared_ptr<OCAModel::IOcaDevice> device, const std::string& identifier,
                    std::function<bool()> connected);
    const std::string& TypeId() const { return typeId_; }

  private:
    const std::string typeId_;
    std::mutex mutex_;
    std::shared_ptr<OCAModel::IOcaDevice> remote_;
    std::function<bool()> connected_;
    std::string identifier_;
    Common::InstanceState state_ = Common::InstanceState::Virtual;
};

class GenericInstanceFactory : public Common::IDeviceInstanceFactory {
  public:
    explicit GenericInstanceFactory(std::string typeId) : typeId_(std::move(typeId)) {}
    std::shared_ptr<Common::IDeviceInstance> CreateInstance() override {
        return std::make_shared<GenericInstance>(typeId_);
    }
    std::string GetTypeID() override { return typeId_; }

  private:
    const std::string typeId_;
};

}  // namespace VoskExtension
