#pragma once

#include <exception>

#include "system/IBackendAPI.hpp"

namespace BackendAPI {

// A subscription path that names nothing one can subscribe to.
class PathNotFoundException : public std::exception {};

// The router of the generic device interface: devices, instances and their OCA objects as JSON,
// property writes, event subscriptions, components and project store/recall. It keeps no state
// and reaches the subsystems through the backend's accessors.
class API : public Common::IBackendAPI {
  public:
    void shutdown() override {}
    Common::RequestResult handleGet(const Common::RequestTarget& target) override;
    Common::RequestResult handlePut(const Common::RequestTarget& target,
                                    const std::string& body) override;
    Common::RequestResult handlePost(const Common::RequestTarget& target,
                                     const std::string& body) override;
    Common::RequestResult handleDelete(const Common::RequestTarget& target) override;
    Common::RequestResult subscribe(const Common::RequestTarget& target, const std::string& body,
                                    std::weak_ptr<Common::IEventHandler> listener) override;
    Common::RequestResult unsubscribe(const Common::RequestTarget& target,
                                      std::weak_ptr<Common::IEventHandler> listener) override;
};

}  // namespace BackendAPI
