/*
 * Creates the adaptation layer on demand under a mutex, so that concurrent first loads share one
 * instance; later loads and lookups hand out that same object.
 */
#include "BRALComponentLoader.hpp"

#include "BRAdaptationLayer.hpp"

namespace BRAL {

std::weak_ptr<Common::ISystemComponent> BRALComponentLoader::load() {
    std::lock_guard lock(mutex_);
    if (!adaptationLayer_) adaptationLayer_ = std::make_shared<BRAdaptationLayer>();
    return adaptationLayer_;
}

void BRALComponentLoader::unload(std::weak_ptr<Common::ISystemComponent>) {}

std::shared_ptr<BRAdaptationLayer> BRALComponentLoader::adaptationLayer() {
    std::lock_guard lock(mutex_);
    return adaptationLayer_;
}

}  // namespace BRAL
