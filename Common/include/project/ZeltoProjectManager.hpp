#pragma once

#include <list>
#include <map>
#include <mutex>

#include "device/IDeviceComponentHost.hpp"
#include "device/IDeviceLayer.hpp"
#include "project/IProjectManager.hpp"
#include "project/ProjectHistoryStack.hpp"
#include "subscriptions/ISubscriptionManager.hpp"

namespace Common {

// The project manager: components by name, project store and recall, and the baseline package
// kept since the first recall.
//
// Lock order: store/recall lock, then component lock, then a device's own lock. Components must
// not call back into the component operations from their own store, recall or reset.
class ZeltoProjectManager : public IProjectManager {
  public:
    // The subscription manager, the device layer and its component host must outlive the manager.
    ZeltoProjectManager(ISubscriptionManager& subscriptions, IDeviceLayer& deviceLayer,
                        IDeviceComponentHost& host);

    void clearComponents() override;
    void registerComponentLoader(const std::string& name,
                                 std::shared_ptr<ISystemComponentLoader> loader) override;
    std::shared_ptr<ISystemComponent> component(const std::string& name) override;
    void unloadComponent(const std::string& name) override;
    std::vector<std::string> componentNames() override;
    Bytes store() override;
    void recall(const IProjectDataProvider& provider) override;
    void recallFromHistory() override;
    void setName(const std::string& name) override { name_ = name; }
    std::string name() override { return name_; }
    std::string description() override { return description_; }
    std::string owner() override { return owner_; }
    std::int64_t timestamp() override { return timestamp_; }
    std::string version() override { return version_; }
    std::string fileName() override { return name_ + "_v" + version_ + ".xml"; }

    // UTC calendar time, "%Y-%m-%dT%H:%M:%S%z".
    static std::string formatTimestamp(std::int64_t seconds);
    // Read back as a local calendar time without daylight saving; -1 when no valid time results.
    static std::int64_t parseTimestamp(const std::string& text);

  private:
    // Component lock held.
    std::shared_ptr<ISystemComponent> findOrLoad(const std::string& name);
    std::shared_ptr<ISystemComponent> findLoaded(const std::string& name);
    void unload(const std::shared_ptr<ISystemComponent>& component);
    void unloadAll();
    std::vector<std::shared_ptr<ISystemComponent>> liveComponents();

    Bytes storeLocked();
    void recallLocked(const IProjectDataProvider& provider);

    ISubscriptionManager& subscriptions_;
    IDeviceLayer& deviceLayer_;
    IDeviceComponentHost& host_;

    std::string name_ = "Untitled";
    std::string description_ = "No description";
    std::string owner_ = "Unset";
    std::int64_t timestamp_;
    std::string version_ = "0.0.0";
    ProjectHistoryStack history_;
    std::mutex storeRecallLock_;
    std::mutex componentLock_;
    std::list<std::weak_ptr<ISystemComponent>> components_;
    std::map<std::string, std::shared_ptr<ISystemComponentLoader>> loaders_;
};

}  // namespace Common
