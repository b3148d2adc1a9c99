#pragma once

#include <memory>
#include <string>

#include "IJSONObject.hpp"

namespace Common {

// Something that happened, delivered to event handlers and written as JSON to event streams.
class IEvent : public IJSONObject {
  public:
    virtual std::string GetName() = 0;
};

// Receives events; the event is only borrowed for the call.
class IEventHandler {
  public:
    virtual ~IEventHandler() = default;
    virtual void handle(std::weak_ptr<IEvent> event) = 0;
};

}  // namespace Common
