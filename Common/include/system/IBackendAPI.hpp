#pragma once

#include <memory>
#include <string>

#include "http/IRequestRouter.hpp"
#include "system/IEvent.hpp"

namespace Common {

// The router of the generic device interface (paths under "api").
class IBackendAPI : public IRequestRouter {
  public:
    virtual void shutdown() = 0;
    // Subscribes (unsubscribes) an event stream's receiver to the events the path names.
    virtual RequestResult subscribe(const RequestTarget& target, const std::string& body,
                                    std::weak_ptr<IEventHandler> listener) = 0;
    virtual RequestResult unsubscribe(const RequestTarget& target,
                                      std::weak_ptr<IEventHandler> listener) = 0;
};

}  // namespace Common
