#pragma once

#include <memory>
#include <mutex>

#include "BRALEvent.hpp"
#include "system/IEvent.hpp"

namespace BRAL {

// The one listener that an emitter of events sends to, held weakly under a leaf mutex: the
// listener is only copied under it, never called.
class ListenerSlot {
  public:
    std::weak_ptr<Common::IEventHandler> get() const {
        std::lock_guard lock(mutex_);
        return listener_;
    }
    void set(std::weak_ptr<Common::IEventHandler> listener) {
        std::lock_guard lock(mutex_);
        listener_ = std::move(listener);
    }
    // Hands `event` to the listener, if it is still there.
    void send(const std::shared_ptr<BRALEvent>& event) const { deliver(get(), event); }

  private:
    mutable std::mutex mutex_;
    std::weak_ptr<Common::IEventHandler> listener_;
};

}  // namespace BRAL
