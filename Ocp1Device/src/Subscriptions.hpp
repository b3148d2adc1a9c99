#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "Ocp1/Messages.hpp"

namespace Ocp1Device {

// One controller's subscription: an event of an emitter, optionally only the changes of one
// property, and how the notification reaches the controller (the first form names a callback
// method and a context; the second form carries only the event).
struct Subscription {
    Ocp1::Event event;
    std::optional<Ocp1::PropertyId> property;
    bool secondForm = false;
    Ocp1::ObjectNumber target = 0;
    Ocp1::MethodId method;
    Ocp1::Bytes context;
    friend bool operator==(const Subscription&, const Subscription&) = default;
};

// The subscriptions of one connection, and the events they watch.
class Subscriptions {
  public:
    enum class Added { New, Existing, Full };

    explicit Subscriptions(std::size_t limit) : limit_(limit) {}

    // `watchEvent` is set when the event had no subscription before.
    Added add(const Subscription& subscription, bool& watchEvent);
    // Removes every subscription `matches` accepts; returns the events no longer watched.
    template <class Matches>
    std::vector<Ocp1::Event> removeIf(Matches matches) {
        std::vector<Ocp1::Event> released;
        for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
            if (matches(*it)) {
                if (--watched_[key(it->event)] == 0) {
                    watched_.erase(key(it->event));
                    released.push_back(it->event);
                }
                it = subscriptions_.erase(it);
            } else {
                ++it;
            }
        }
        return released;
    }
    // Subscriptions that want a change of `property` of the event.
    std::vector<Subscription> matching(const Ocp1::Event& event,
                                       const std::optional<Ocp1::PropertyId>& property) const;
    // Every watched event.
    std::vector<Ocp1::Event> events() const;
    std::size_t size() const { return subscriptions_.size(); }

  private:
    using Key = std::tuple<Ocp1::ObjectNumber, std::uint16_t, std::uint16_t>;
    static Key key(const Ocp1::Event& e) { return {e.emitter, e.id.defLevel, e.id.index}; }

    std::size_t limit_;
    std::vector<Subscription> subscriptions_;
    std::map<Key, std::size_t> watched_;
};

}  // namespace Ocp1Device
