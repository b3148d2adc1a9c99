#pragma once

#include <memory>
#include <string>

#include "streams/EventStreamRequestHandler.hpp"

namespace BRAL {
class BRAdaptationLayer;
}

namespace BackendService {

class BRALHttpConnectionHandler;

// The adaptation layer's event stream: carries the adaptation layer's text events. Once its
// greeting is on its way it joins the connection handler's open streams, which hand it every
// event of the adaptation layer; when it ends it leaves them. The adaptation layer delivers
// events while it holds its model lock, which joining can take, so joining and leaving happen
// outside the stream's lock and outside deliveries (see EventStreamRequestHandler).
class BRALEventRequestHandler : public EventStreamRequestHandler {
  public:
    using UpdateEventProxy = EventProxy;

    BRALEventRequestHandler(const HttpRequest& request, std::shared_ptr<HttpConnection> connection,
                            std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer,
                            BRALHttpConnectionHandler& connectionHandler);

    void handle(std::weak_ptr<Common::IEvent> event) override;

  private:
    Opening openLocked() override;
    void join() override;
    void leave() override;
    std::string describeLocked() const override;
    bool logsEvents() const override { return true; }
    std::shared_ptr<BRALEventRequestHandler> self();

    // Keeps the adaptation layer, whose events the stream receives, as long as the stream.
    std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer_;
    BRALHttpConnectionHandler& connectionHandler_;
};

}  // namespace BackendService
