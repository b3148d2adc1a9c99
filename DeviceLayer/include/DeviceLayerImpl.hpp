#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>

#include "DeviceInstanceFactoryRegistry.hpp"
#include "DeviceRepository.hpp"
#include "IDeviceStateChangeHandler.hpp"
#include "device/IDeviceComponentHost.hpp"
#include "device/IDeviceLayer.hpp"
#include "device/IDeviceManager.hpp"
#include "subscriptions/ISubscriptionManager.hpp"
#include "system/ISystemComponent.hpp"

namespace DeviceLayer {

class DeviceInstanceUpdateWorker;
class IDeviceInstanceUpdateQueue;

enum class OperationMode : int { NotStarted = 0, Initializing = 1, Normal = 2, Disposing = 3 };
const char* operationModeName(OperationMode mode);

// The one object through which the service reaches devices: device manager, component host of
// the device extension, system component "DeviceLayerImpl" and receiver of instance update
// outcomes. Managed devices belong to the project, unmanaged ones are merely on the network.
//
// Lock order: layer lock, then a device lock, then the leaf mutexes (mode mutex, repositories,
// registry, queues). Events are published while a device lock may be held.
class DeviceLayerImpl : public Common::IDeviceLayer,
                        public IDeviceManager,
                        public Common::IDeviceComponentHost,
                        public Common::ISystemComponent,
                        public IDeviceStateChangeHandler {
  public:
    static constexpr std::size_t kUpdateThreads = 10;
    static constexpr const char* kComponentName = "DeviceLayerImpl";

    // The event sink must outlive the device layer.
    explicit DeviceLayerImpl(Common::ISubscriptionManager& eventSink);
    ~DeviceLayerImpl() override;
    DeviceLayerImpl(const DeviceLayerImpl&) = delete;
    DeviceLayerImpl& operator=(const DeviceLayerImpl&) = delete;

    OperationMode GetOperationMode();

    // IDeviceLayer
    void DisposeDevices() override;
    std::shared_ptr<Common::IAcquiredLock> AcquireInitializationLock() override;
    std::shared_ptr<Common::IAcquiredLock> AcquireUpdateLock() override;
    IDeviceManager& GetDeviceManager() override { return *this; }
    IDeviceInstanceFactoryRegistry& GetFactoryRegistry() override { return registry_; }
    IDeviceStateChangeHandler& GetStateChangeHandler() override { return *this; }

    // IDeviceManager
    std::shared_ptr<Common::IDevice> CreateVirtualDevice(const std::string& typeId) override;
    std::shared_ptr<Common::IDevice> GetDevice(const boost::uuids::uuid& uuid) override;
    std::weak_ptr<Common::IDevice> FindDevice(const boost::uuids::uuid& uuid) override;
    std::weak_ptr<Common::IDevice> FindManagedDevice(const boost::uuids::uuid& uuid) override;
    std::weak_ptr<Common::IDevice> FindUnmanagedDevice(const boost::uuids::uuid& uuid) override;
    std::shared_ptr<Common::IDevice> GetDeviceOfInstance(
        const Common::IDeviceInstance& instance) override;
    DeviceState GetDeviceState(const boost::uuids::uuid& uuid) override;
    std::vector<boost::uuids::uuid> GetDeviceUUIDs() override;
    void UnmanageAllDevices() override;
    void ManageDevice(const boost::uuids::uuid& uuid) override;
    void UnmanageDevice(const boost::uuids::uuid& uuid) override;
    std::vector<boost::uuids::uuid> GetManagedDeviceUUIDs() override;
    std::vector<boost::uuids::uuid> GetUnmanagedDeviceUUIDs() override;
    void ResolveOutOfSync(const boost::uuids::uuid& uuid,
                          DeviceLayer::OutOfSyncResolution resolution) override;

    // IDeviceComponentHost
    std::shared_ptr<Common::IDeviceInstanceHandle> ReportDevice(
        const std::string& typeId, const std::string& identifier) override;
    void RegisterFactory(const std::shared_ptr<Common::IDeviceInstanceFactory>& factory) override;
    void UnregisterFactory(const std::string& typeId) override;
    void InvalidateDevice(const std::weak_ptr<Common::IDeviceInstanceHandle>& handle) override;

    // ISystemComponent
    std::string name() override { return kComponentName; }
    Common::Bytes store() override { return {}; }
    // Reads {"log_level": "<level>"} and sets the service's log threshold.
    void recall(const Common::Bytes& settings) override;
    Common::Bytes captureState() override { return {}; }
    void restoreState(const Common::Bytes&) override {}
    void reset() override {}

    // IDeviceStateChangeHandler
    void OnDeviceStateChanged(const std::weak_ptr<Common::IDevice>& device,
                              const boost::uuids::uuid& previousActiveInstance,
                              Common::DeviceStateCode previousState,
                              const boost::uuids::uuid& activeInstance,
                              Common::DeviceStateCode state) override;

    void SwitchOperationMode(OperationMode target);

  private:
    class InitializationLockImpl;
    class UpdateLockImpl;

    void RequestUpdate(const std::shared_ptr<Common::IDeviceInstanceHandle>& handle);
    void PublishDiscovery(const boost::uuids::uuid& device, bool found);
    void PublishUpdate(const boost::uuids::uuid& device);
    void PublishActivation(const boost::uuids::uuid& device, const boost::uuids::uuid& active,
                           const boost::uuids::uuid& previous);

    DeviceRepository managed_;
    DeviceRepository unmanaged_;
    DeviceInstanceFactoryRegistry registry_;
    std::shared_ptr<DeviceInstanceUpdateWorker> updateWorker_;
    Common::ISubscriptionManager& eventSink_;
    std::shared_ptr<IDeviceInstanceUpdateQueue> initializationQueue_;
    std::shared_ptr<IDeviceInstanceUpdateQueue> normalQueue_;
    // Held exclusively while a device moves between the managed and the unmanaged repository,
    // shared by the lookups over both; a leaf apart from the repositories' own mutexes.
    std::shared_mutex movingMutex_;
    std::mutex modeMutex_;
    // Serialises whole mode switches, which start and stop the worker; taken before modeMutex_.
    std::mutex switchMutex_;
    std::shared_ptr<std::recursive_mutex> layerLock_;
    OperationMode mode_ = OperationMode::NotStarted;
};

}  // namespace DeviceLayer
