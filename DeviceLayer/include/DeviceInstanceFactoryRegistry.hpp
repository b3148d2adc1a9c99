/*
 * Holds shared ownership of instance factories in a map with at most one factory per type id; a
 * Device refers to its factory only weakly, so dropping the last owner ends its ability to create
 * instances.
 */
#pragma once

#include <map>
#include <mutex>

#include "device/IDeviceInstanceFactoryRegistry.hpp"

namespace DeviceLayer {

class DeviceInstanceFactoryRegistry final : public IDeviceInstanceFactoryRegistry {
  public:
    void Clear() override;
    // A null factory raises std::invalid_argument.
    void RegisterFactory(const std::shared_ptr<Common::IDeviceInstanceFactory>& factory) override;
    void UnregisterFactory(const std::string& typeId) override;
    std::shared_ptr<Common::IDeviceInstanceFactory> GetFactory(const std::string& typeId) override;

  private:
    std::map<std::string, std::shared_ptr<Common::IDeviceInstanceFactory>> factories_;
    std::mutex mutex_;
};

}  // namespace DeviceLayer
