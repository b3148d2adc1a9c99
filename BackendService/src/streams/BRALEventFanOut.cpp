/*
 * Keeps a mutex-guarded list of weak receivers and passes each event to those still alive. Adding
 * and removing also prune expired entries. Delivery works on a copy, so a receiver may call add or
 * remove from within its own handle without deadlocking.
 */
#include "streams/BRALEventFanOut.hpp"

#include <algorithm>

namespace BackendService {

namespace {

bool same(const std::weak_ptr<Common::IEventHandler>& a,
          const std::weak_ptr<Common::IEventHandler>& b) {
    // Compares ownership rather than addresses, which also works once the pointers have expired.
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

void BRALEventFanOut::add(std::weak_ptr<Common::IEventHandler> receiver) {
    std::lock_guard lock(mutex_);
    // Receivers that are gone leave the list whenever it changes.
    std::erase_if(receivers_, [](const auto& r) { return r.expired(); });
    receivers_.push_back(std::move(receiver));
}

void BRALEventFanOut::remove(const std::weak_ptr<Common::IEventHandler>& receiver) {
    std::lock_guard lock(mutex_);
    std::erase_if(receivers_, [&](const auto& r) { return r.expired() || same(r, receiver); });
}

void BRALEventFanOut::clear() {
    std::lock_guard lock(mutex_);
    receivers_.clear();
}

void BRALEventFanOut::handle(std::weak_ptr<Common::IEvent> event) {
    std::vector<std::weak_ptr<Common::IEventHandler>> receivers;
    {
        std::lock_guard lock(mutex_);
        // A receiver removed after this copy is taken can still get this one event.
        receivers = receivers_;
    }
    for (const auto& receiver : receivers) {
        if (const auto locked = receiver.lock()) locked->handle(event);
    }
}

}  // namespace BackendService
