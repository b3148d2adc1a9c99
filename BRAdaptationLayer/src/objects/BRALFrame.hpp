#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/DeviceInstanceEntry.hpp"
#include "model/IBRALIDGenerator.hpp"
#include "objects/BRALDeviceContext.hpp"
#include "objects/BRALDeviceInstanceEventProxy.hpp"
#include "objects/BRALDeviceObject.hpp"
#include "objects/IBRALDeviceEventHandler.hpp"
#include "objects/IBRALFrame.hpp"
#include "objects/IBremOcaProperty.hpp"

namespace OCAModel {
class IOcaDeviceManager;
class IOcaFirmwareManager;
}  // namespace OCAModel

namespace BRAL {

// One amplifier as the application sees it. Holds its device, instance and OCA objects weakly;
// its lock is the device's mutex, shared with its channels and the device layer.
class BRALFrame : public IBRALFrame,
                  public IBRALDeviceEventHandler,
                  public std::enable_shared_from_this<BRALFrame>,
                  private BRALDeviceObject {
  public:
    // The application data a frame keeps, in the order it is applied and reported.
    static const std::vector<std::string>& storedKeys();

    // Creates the frame of `device`, bound to `instance`, with its bindings and channels, and
    // watches the device. Raises BRALObjectException or BRALFrameException.
    static std::shared_ptr<BRALFrame> create(const BRALDeviceContext& context,
                                             std::weak_ptr<IBRALIDGenerator> idGenerator,
                                             const std::shared_ptr<Common::IDevice>& device,
                                             const Common::DeviceInstanceEntry& instance);

    // IBRALEventEmitter
    void setEventListener(std::weak_ptr<Common::IEventHandler> listener) override;
    void subscribe(const std::string& name) override;
    void unsubscribe(const std::string& name) override;

    // IBRALFrame
    std::string id() const override { return id_; }
    void softReset() override;
    bool isDirty() const override { return dirty_.load(); }
    bool isSynced() override;
    void setDirty(bool dirty) override;
    void publishUpdate() override { deviceUpdated(); }
    void refreshBridged() override;
    nlohmann::json toJSON() override;
    void appendJSONText(std::string& out) override;
    void update(const nlohmann::json& json) override;
    nlohmann::json summaryJSON() override;
    nlohmann::json monitoringJSON() override;
    nlohmann::json settingJSON(const std::string& name) override;
    nlohmann::json storeJSON() override;
    void recallJSON(const nlohmann::json& json) override;
    std::vector<std::shared_ptr<IBRALChannel>> channels() const override;
    std::weak_ptr<Common::IDeviceInstance> instance() const override;
    std::weak_ptr<Common::IDevice> device() const override { return device_; }
    boost::uuids::uuid deviceId() const override { return deviceId_; }
    boost::uuids::uuid instanceId() const override;
    std::string deviceType() const override { return deviceType_; }
    bool supportsFuseLimiter() override;
    bool supportsPowerPool() override;
    bool supportsBridge() override;
    bool supportsToneGuard() override;

    // IBRALDeviceEventHandler
    void propertyChanged(const std::weak_ptr<IBremOcaProperty>& property,
                         const std::shared_ptr<Common::IEvent>& event) override;
    void objectChanged(OCAModel::OcaONo, const std::shared_ptr<Common::IEvent>&) override {}
    void deviceUpdated() override;
    void instanceActivated() override;

    // What frames and channels use of the backend.
    const BRALDeviceContext& context() const { return context_; }
    // The count of changes the frame's channels share with it.
    const std::shared_ptr<FrameChanges>& changeCount() const { return changes_; }
    // Under the frame lock: the key of a JSON text of the frame or its channels made now; none
    // when nothing may be kept (the device layer no longer knows the device, no instance, or a
    // binding is not watched).
    std::optional<TextKey> KeptKey() const;
    // Called, instead of sending "project_dirty" itself, each time the frame turns dirty: the
    // owner of the frames tells the project's listener once for the whole project.
    void setDirtyNotifier(std::function<void()> notifier);
    // The soft reset waits this long for the device to report back, unless told otherwise.
    static constexpr std::chrono::seconds kSoftResetTimeout{15};
    std::chrono::milliseconds softResetTimeout() const;
    // Another wait than kSoftResetTimeout, for tests that cannot afford the real one.
    void setSoftResetTimeout(std::chrono::milliseconds timeout);

    BRALFrame(const BRALDeviceContext& context, std::string id,
              const std::shared_ptr<Common::IDevice>& device,
              const Common::DeviceInstanceEntry& instance,
              std::weak_ptr<IBRALIDGenerator> idGenerator);

  private:
    // With the frame lock held.
    std::shared_ptr<Common::IDeviceInstance> LockedInstance(const char* goneMessage) const;
    std::shared_ptr<OCAModel::IOcaDeviceManager> DeviceManager() const;
    std::shared_ptr<OCAModel::IOcaFirmwareManager> FirmwareManager(Common::IDevice& device) const;
    bool Supports(const std::string& roleSuffix, const char* goneMessage);
    void BuildBindings();
    void BuildChannels(bool keep, std::shared_ptr<RoleMap> roles = nullptr);
    void WatchAll();
    void NewEventProxy();
    bool ComputeBridged();
    // The members the frame JSON and the summary share; null when the device is unknown.
    bool IdentityJSON(nlohmann::json& out, bool withDicoVersion);

    const BRALDeviceContext context_;
    const boost::uuids::uuid deviceId_;
    const std::string deviceType_;
    const std::weak_ptr<IBRALIDGenerator> idGenerator_;

    // Leaf mutex for what is read without the frame lock; nothing is called while it is held.
    mutable std::mutex stateMutex_;
    boost::uuids::uuid instanceId_;
    std::weak_ptr<Common::IDeviceInstance> instance_;
    std::function<void()> dirtyNotifier_;
    std::vector<std::shared_ptr<IBRALChannel>> channels_;

    // Under the frame lock; besides the bindings and the event proxy.
    std::shared_ptr<IBremOcaProperty> softResetProperty_;
    nlohmann::json storedJSON_ = nlohmann::json::object();
    bool bridged_ = false;
    KeptText listingText_;

    std::atomic<bool> dirty_{false};

    mutable std::mutex resetMutex_;
    std::condition_variable resetDone_;
    bool resetCompleted_ = false;
    std::chrono::milliseconds softResetTimeout_ = kSoftResetTimeout;
};

}  // namespace BRAL
