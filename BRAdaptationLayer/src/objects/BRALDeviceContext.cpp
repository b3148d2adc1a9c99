/*
 * Builds the context from the running backend and keeps only a weak reference to it, so alive()
 * turns false once the backend is gone.
 */
#include "objects/BRALDeviceContext.hpp"

#include "device/IDeviceLayer.hpp"
#include "system/IZeltoBackend.hpp"

namespace BRAL {

BRALDeviceContext backendDeviceContext() {
    const auto backend = Common::currentBackend();
    return {backend->subscriptionManager(), &backend->deviceLayer()->GetDeviceManager(),
            std::shared_ptr<const void>(backend), true};
}

DeviceLayer::IDeviceManager& backendDeviceManager() {
    return Common::backendDeviceLayer()->GetDeviceManager();
}

}  // namespace BRAL
