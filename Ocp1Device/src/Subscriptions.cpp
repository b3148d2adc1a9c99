/*
 * Holds one connection's subscriptions with a count per watched event, testing for a duplicate
 * before the limit, so that repeating a stored subscription on a full list still yields Existing.
 */
#include "Subscriptions.hpp"

#include <algorithm>

namespace Ocp1Device {

Subscriptions::Added Subscriptions::add(const Subscription& subscription, bool& watchEvent) {
    watchEvent = false;
    if (std::find(subscriptions_.begin(), subscriptions_.end(), subscription) !=
        subscriptions_.end()) {
        return Added::Existing;
    }
    if (subscriptions_.size() >= limit_) return Added::Full;
    subscriptions_.push_back(subscription);
    // A missing count starts at 0: the first subscription to an event gives 1 and sets watchEvent,
    // a second for another property gives 2.
    watchEvent = ++watched_[key(subscription.event)] == 1;
    return Added::New;
}

std::vector<Subscription> Subscriptions::matching(
    const Ocp1::Event& event, const std::optional<Ocp1::PropertyId>& property) const {
    std::vector<Subscription> found;
    for (const auto& s : subscriptions_) {
        if (s.event == event && (!s.property || s.property == property)) found.push_back(s);
    }
    return found;
}

std::vector<Ocp1::Event> Subscriptions::events() const {
    std::vector<Ocp1::Event> events;
    for (const auto& [k, count] : watched_) {
        events.push_back({std::get<0>(k), {std::get<1>(k), std::get<2>(k)}});
    }
    return events;
}

}  // namespace Ocp1Device
