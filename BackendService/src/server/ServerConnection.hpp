#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/HttpConnection.hpp"

namespace BackendService {

class ServerSession;

// What a request handler holds of the session that serves its request; releasing the last
// reference ends the request.
class ServerConnection : public HttpConnection {
  public:
    explicit ServerConnection(std::shared_ptr<ServerSession> session)
        : session_(std::move(session)) {}
    ~ServerConnection() override;

    void setStatus(int status) override;
    void setHeaders(const Common::HttpHeaders& headers) override;
    void write(std::string_view bytes, WriteCallback done) override;
    void write(const std::string& text) override;
    void read(ReadCallback callback) override;
    void close() override;
    void onClose(std::function<void()> callback) override;

  private:
    std::shared_ptr<ServerSession> session_;
};

}  // namespace BackendService
