/*
 * Stores subscriptions in one mutex-guarded list and passes events on to their handlers. Adding
 * and removing match on event plus subscriber, so such a pair is stored once. Delivery first
 * prunes and copies the matching entries under the mutex, then calls the handlers from that copy.
 * Handlers are held weakly, so a subscription does not keep one alive.
 */
#include "LocalSubscriptionManager.hpp"

#include <algorithm>

namespace OCAModel {

namespace {

// Compares ownership, not pointers, so an entry can still be matched after its handler is gone.
bool sameSubscriber(const std::weak_ptr<OCAModel::IOcaEventHandler>& a,
                    const std::weak_ptr<OCAModel::IOcaEventHandler>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

LocalSubscriptionManager::LocalSubscriptionManager()
    : OCAModel::IOcaSubscriptionManager(OCAModel::OcaClassID{1, 3, 4}, 2) {}

OCAModel::OcaStatus LocalSubscriptionManager::GetLockable(bool& lockable) {
    lockable = false;
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus LocalSubscriptionManager::GetRole(std::string& role) {
    role = "SubscriptionManager";
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus LocalSubscriptionManager::AddSubscription(
    const OCAModel::OcaEvent& event, std::weak_ptr<OCAModel::IOcaEventHandler> subscriber,
    const OCAModel::OcaBlob& context) {
    if (subscriber.expired()) return 6;  // parameter error: nobody to deliver to
    std::lock_guard lock(mutex_);
    for (auto& existing : subscriptions_) {
        if (existing.event == event && sameSubscriber(existing.subscriber, subscriber)) {
            // Subscribing again only replaces the context, so the handler still gets one call per
            // event.
            existing.context = context;
            return OCAModel::OcaStatusOK;
        }
    }
    subscriptions_.push_back({event, std::move(subscriber), context});
    return OCAModel::OcaStatusOK;
}

OCAModel::OcaStatus LocalSubscriptionManager::RemoveSubscription(
    const OCAModel::OcaEvent& event, std::weak_ptr<OCAModel::IOcaEventHandler> subscriber) {
    std::lock_guard lock(mutex_);
    // Finding no match is not an error; the status is OK either way.
    std::erase_if(subscriptions_, [&](const Subscription& s) {
        return s.event == event && sameSubscriber(s.subscriber, subscriber);
    });
    return OCAModel::OcaStatusOK;
}

void LocalSubscriptionManager::Deliver(const OCAModel::OcaEvent& event,
                                       const std::shared_ptr<OCAModel::OcaEventData>& data) {
    std::vector<std::pair<std::shared_ptr<OCAModel::IOcaEventHandler>, OCAModel::OcaBlob>> targets;
    {
        std::lock_guard lock(mutex_);
        // Dead entries of all events go here, so SubscriptionCount can include some until the next
        // delivery.
        std::erase_if(subscriptions_, [](const Subscription& s) { return s.subscriber.expired(); });
        for (const auto& s : subscriptions_) {
            if (s.event != event) continue;
            // The last owner may let go on another thread after the pruning, so lock() can still
            // fail.
            if (auto handler = s.subscriber.lock()) targets.emplace_back(handler, s.context);
        }
    }
    // With the mutex released, a handler may add or remove subscriptions without deadlock; one
    // removed meanwhile still gets this event.
    for (const auto& [handler, context] : targets) handler->OnEvent(context, data);
}

std::size_t LocalSubscriptionManager::SubscriptionCount() {
    std::lock_guard lock(mutex_);
    return subscriptions_.size();
}

}  // namespace OCAModel
