#pragma once

#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "dispatch/RouterConnectionHandler.hpp"

namespace BackendService {

class ZeltoEventRequestHandler;

// Claims the requests of the generic device interface (first path segment "api") and serves
// them: event streams, subscription requests and plain API requests. Keeps the open generic
// event streams by their connection identifier.
class ZeltoHttpConnectionHandler : public RouterConnectionHandler {
  public:
    ZeltoHttpConnectionHandler() : RouterConnectionHandler("api") {}

    void handleParsed(const HttpRequest& request, const Common::RequestTarget& target,
                      std::shared_ptr<HttpConnection> connection) override;

    // Keeps the stream until it is unregistered; returns its new random identifier.
    boost::uuids::uuid registerEventConnection(std::shared_ptr<ZeltoEventRequestHandler> handler);
    std::weak_ptr<ZeltoEventRequestHandler> findEventConnection(const boost::uuids::uuid& id);
    void unregisterEventConnection(const boost::uuids::uuid& id);
    // Lets go of every open stream; the server calls it once it stopped serving, since a stream
    // holds its connection, which holds the server that holds this handler.
    void closeEventConnections();
    std::size_t openEventConnections();

  private:
    std::mutex mutex_;
    std::map<boost::uuids::uuid, std::shared_ptr<ZeltoEventRequestHandler>> connections_;
};

}  // namespace BackendService
