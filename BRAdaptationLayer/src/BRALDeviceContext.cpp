/*
 * Looks up the running backend and gathers its subscription manager and device manager for the
 * frames and channels that need them.
 */
#include "BRALDeviceContext.hpp"

#include "IDeviceLayer.hpp"
#include "IZeltoBackend.hpp"

namespace BRAL {

BRALDeviceContext backendDeviceContext() {
    const auto backend = Common::currentBackend();
    return {backend->subscriptionManager(), &backend->deviceLayer()->GetDeviceManager(),
            std::shared_ptr<const void>(backend), true};
}

}  // namespace BRAL
