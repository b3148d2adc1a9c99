#include <mutex>
#include <stdexcept>

#include "system/IZeltoBackend.hpp"

namespace Common {

namespace {

// Written once at creation; read from every thread afterwards. The mutex only makes the
// copying of the weak reference itself safe.
std::mutex instanceMutex;
std::weak_ptr<IZeltoBackend> instance;

}  // namespace

std::shared_ptr<IZeltoBackend> currentBackend() {
    std::shared_ptr<IZeltoBackend> backend;
    {
        std::lock_guard lock(instanceMutex);
        backend = instance.lock();
    }
    if (!backend) throw std::runtime_error("No instance.");
    return backend;
}

void publishBackend(std::weak_ptr<IZeltoBackend> backend) {
    std::lock_guard lock(instanceMutex);
    instance = std::move(backend);
}

IBackendAPI* backendApi() {
    return currentBackend()->api();
}

IDeviceLayer* backendDeviceLayer() {
    return currentBackend()->deviceLayer();
}

ISubscriptionManager* backendSubscriptionManager() {
    return currentBackend()->subscriptionManager();
}

IProjectManager* backendProjectManager() {
    return currentBackend()->projectManager();
}

IDeviceComponentHost* backendDeviceComponentHost() {
    return currentBackend()->deviceComponentHost();
}

}  // namespace Common
