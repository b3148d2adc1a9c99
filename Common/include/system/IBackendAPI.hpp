#pragma once

#include <memory>
#include <string>

#include "http/RequestResult.hpp"
#include "system/IEvent.hpp"

namespace Common {

// The router of the generic device interface (paths under "api").
class IBackendAPI {
  public:
    virtual ~IBackendAPI() = default;
    virtual void shutdown() = 0;
    virtual RequestResult handleGet(const std::string& path) = 0;
    virtual RequestResult handlePut(const std::string& path, const std::string& body) = 0;
    virtual RequestResult handlePost(const std::string& path, const std::string& body) = 0;
    virtual RequestResult handleDelete(const std::string& path) = 0;
    // Subscribes (unsubscribes) an event stream's receiver to the events the path names.
    virtual RequestResult subscribe(const std::string& path, const std::string& body,
                                    std::weak_ptr<IEventHandler> listener) = 0;
    virtual RequestResult unsubscribe(const std::string& path,
                                      std::weak_ptr<IEventHandler> listener) = 0;
};

}  // namespace Common
