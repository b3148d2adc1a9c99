#include "BRALDeviceContext.hpp"

#include "IDeviceLayer.hpp"
#include "IZeltoBackend.hpp"

namespace BRAL {

BRALDeviceContext backendDeviceContext() {
    return {Common::backendSubscriptionManager(),
            &Common::backendDeviceLayer()->GetDeviceManager()};
}

}  // namespace BRAL
