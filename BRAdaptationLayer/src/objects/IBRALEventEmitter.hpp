#pragma once

#include <memory>
#include <string>

#include "system/IEvent.hpp"

namespace BRAL {

// A frame or channel that reports its changes to a listener.
class IBRALEventEmitter {
  public:
    virtual ~IBRALEventEmitter() = default;
    virtual void setEventListener(std::weak_ptr<Common::IEventHandler> listener) = 0;
    // Watch or stop watching the device object behind the named member.
    virtual void subscribe(const std::string& name) = 0;
    virtual void unsubscribe(const std::string& name) = 0;
};

}  // namespace BRAL
