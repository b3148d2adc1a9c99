#pragma once

#include <memory>
#include <mutex>

#include "system/ISystemComponentLoader.hpp"

namespace BRAL {

class BRAdaptationLayer;

// Creates the adaptation layer on the first load and keeps it for its own lifetime; unloading
// leaves it alive.
class BRALComponentLoader : public Common::ISystemComponentLoader {
  public:
    std::weak_ptr<Common::ISystemComponent> load() override;
    void unload(std::weak_ptr<Common::ISystemComponent> component) override;
    // The adaptation layer, or null while nothing loaded it.
    std::shared_ptr<BRAdaptationLayer> adaptationLayer();

  private:
    std::mutex mutex_;
    std::shared_ptr<BRAdaptationLayer> adaptationLayer_;
};

}  // namespace BRAL
