#pragma once

#include <memory>
#include <string>

#include "dispatch/IHttpServiceConnectionHandler.hpp"

namespace BackendService {

// Claims the requests of one HTTP interface: the methods GET, DELETE, PUT and POST (exactly) on
// paths whose first segment is the interface's prefix, while the interface is there to serve.
// The interface's handler decides which request handler serves a request it claimed.
class RouterConnectionHandler : public IHttpServiceConnectionHandler {
  public:
    bool canHandle(const std::string& method, const std::string& destination) override;
    bool canHandleParsed(const std::string& method, const Common::RequestTarget& target) override;
    void handle(const HttpRequest& request, std::shared_ptr<HttpConnection> connection) override;
    void handleParsed(const HttpRequest& request, const Common::RequestTarget& target,
                      std::shared_ptr<HttpConnection> connection) override = 0;

  protected:
    explicit RouterConnectionHandler(std::string prefix) : prefix_(std::move(prefix)) {}

    // Whether the interface is there to serve; without it nothing is claimed.
    virtual bool available() const { return true; }
    // Whether the request opens an event stream: a path of more than one segment whose last is
    // "sse".
    static bool isEventStream(const Common::RequestTarget& target);

  private:
    const std::string prefix_;
};

}  // namespace BackendService
