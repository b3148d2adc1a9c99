#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "system/IEvent.hpp"

namespace BackendService {

// The one listener the adaptation layer knows: hands every event to each open event stream of
// the application interface, so that several user interfaces stay current at once. Each stream
// keeps its own backlog bound and cut-off. The receivers are only remembered; one that is gone
// is skipped. Its lock is a leaf: events are handed on after it is released.
class BRALEventFanOut : public Common::IEventHandler {
  public:
    void add(std::weak_ptr<Common::IEventHandler> receiver);
    void remove(const std::weak_ptr<Common::IEventHandler>& receiver);
    void clear();

    void handle(std::weak_ptr<Common::IEvent> event) override;

  private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<Common::IEventHandler>> receivers_;
};

}  // namespace BackendService
