#pragma once

#include <memory>
#include <string>

#include "IOcaRoot.hpp"
#include "OcaTypes.hpp"

namespace OCAModel {

// An object that does not process signals but helps to control the device, such as an event
// handler.
class IOcaAgent : public IOcaRoot {
  public:
    using IOcaRoot::IOcaRoot;

    virtual OcaStatus GetLabel(std::string& label) = 0;
    virtual OcaStatus SetLabel(const std::string& label) = 0;
    virtual OcaStatus GetOwner(OcaONo& owner) = 0;
};

// Receives the events it was subscribed for through a subscription manager.
class IOcaEventHandler : public IOcaAgent {
  public:
    using IOcaAgent::IOcaAgent;

    // Called once per event. `context` is the one given when subscribing; the event data is only
    // lent and has to be locked for use.
    virtual void OnEvent(const OcaBlob& context, std::weak_ptr<OcaEventData> eventData) = 0;
};

}  // namespace OCAModel
