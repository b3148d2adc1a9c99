#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/Bytes.hpp"
#include "project/IProjectDataProvider.hpp"
#include "system/ISystemComponent.hpp"
#include "system/ISystemComponentLoader.hpp"

namespace Common {

// Owns the loaded system components and stores and recalls whole projects.
class IProjectManager {
  public:
    virtual ~IProjectManager() = default;
    // Forgets every loaded component without unloading it.
    virtual void clearComponents() = 0;
    virtual void registerComponentLoader(const std::string& name,
                                         std::shared_ptr<ISystemComponentLoader> loader) = 0;
    // The loaded component of that name, loading it when needed.
    virtual std::shared_ptr<ISystemComponent> component(const std::string& name) = 0;
    virtual void unloadComponent(const std::string& name) = 0;
    virtual std::vector<std::string> componentNames() = 0;
    // The current project as package bytes.
    virtual Bytes store() = 0;
    virtual void recall(const IProjectDataProvider& provider) = 0;
    // Returns the system to the package held since the first recall.
    virtual void recallFromHistory() = 0;
    virtual void setName(const std::string& name) = 0;
    virtual std::string name() = 0;
    virtual std::string description() = 0;
    virtual std::string owner() = 0;
    virtual std::int64_t timestamp() = 0;
    virtual std::string version() = 0;
    // name + "_v" + version + ".xml"
    virtual std::string fileName() = 0;
};

}  // namespace Common
