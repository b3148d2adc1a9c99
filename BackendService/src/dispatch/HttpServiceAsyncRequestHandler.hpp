#pragma once

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <string>

#include "server/HttpConnection.hpp"
#include "server/HttpRequest.hpp"

namespace BackendService {

// Base of every request handler. It reads the body of POST and PUT requests, calls
// handleRequest() once the body is complete and writes response bodies in blocks. By itself it
// answers OPTIONS with the CORS headers and everything else with 405.
//
// Always owned by a shared reference; pending reads and writes hold one, which keeps the handler
// alive until its last operation completed.
class HttpServiceAsyncRequestHandler
    : public std::enable_shared_from_this<HttpServiceAsyncRequestHandler> {
  public:
    static constexpr std::size_t kWriteBlockSize = 4096;

    HttpServiceAsyncRequestHandler(const HttpRequest& request,
                                   std::shared_ptr<HttpConnection> connection);
    virtual ~HttpServiceAsyncRequestHandler() = default;
    HttpServiceAsyncRequestHandler(const HttpServiceAsyncRequestHandler&) = delete;
    HttpServiceAsyncRequestHandler& operator=(const HttpServiceAsyncRequestHandler&) = delete;

    // Called once, right after the handler is owned by a shared reference.
    void start();

    virtual void handleRequest();
    virtual void onReadError(const boost::system::error_code& error);
    virtual void onWriteError(const boost::system::error_code& error);
    virtual void onWriteComplete();

  protected:
    // Writes responseBody in blocks of at most kWriteBlockSize bytes, one block in flight.
    void writeBody();
    // Sends the status and the headers, then `body` (when there is one) with writeBody().
    void respond(int status, const Common::HttpHeaders& headers, std::string body);

    std::string requestBody;
    std::string responseBody;
    HttpRequest request;
    std::shared_ptr<HttpConnection> connection;

  private:
    void readBody(std::size_t remaining);
    void onBodyBlock(std::string_view block, const boost::system::error_code& error,
                     std::size_t bytesRead, std::size_t remaining);
    void writeFrom(std::size_t offset);
};

}  // namespace BackendService
