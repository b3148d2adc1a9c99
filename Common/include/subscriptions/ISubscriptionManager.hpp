#pragma once

#include <memory>

#include "subscriptions/SubscriptionIdentifiers.hpp"
#include "system/IEvent.hpp"

namespace Common {

// Connects event sources with event handlers.
class ISubscriptionManager {
  public:
    virtual ~ISubscriptionManager() = default;
    virtual void RemoveAllSubscriptions() = 0;
    virtual void Subscribe(const ISubscriptionIdentifier& identifier,
                           std::weak_ptr<IEventHandler> handler) = 0;
    virtual void Unsubscribe(const ISubscriptionIdentifier& identifier,
                             std::weak_ptr<IEventHandler> handler) = 0;
    // Ends every subscription of `handler` (and those of handlers that are gone).
    virtual void UnsubscribeAll(std::weak_ptr<IEventHandler> handler) = 0;
    // The publisher keeps the event alive during the call.
    virtual void Publish(const ISubscriptionIdentifier& identifier,
                         std::weak_ptr<IEvent> event) = 0;
};

}  // namespace Common
