#pragma once

#include <boost/asio/error.hpp>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "server/HttpConnection.hpp"

namespace BackendServiceTests {

using BackendService::HttpConnection;

// Records what a handler does with its connection. Body blocks are served from a script and
// callbacks are queued, as a real server never calls back inside the calling function.
class FakeConnection : public HttpConnection {
  public:
    void setStatus(int status) override { this->status = status; }
    void setHeaders(const Common::HttpHeaders& headers) override { this->headers = headers; }
    void write(std::string_view bytes, WriteCallback done) override {
        writes.emplace_back(bytes);
        pending.push_back([this, done = std::move(done)] { done(writeError); });
    }
    void write(const std::string& text) override { plainWrites.push_back(text); }
    void close() override { ++closes; }
    void onClose(std::function<void()> callback) override { closeCallback = std::move(callback); }
    void read(ReadCallback callback) override {
        ++reads;
        if (blocks.empty()) {
            pending.push_back(
                [callback = std::move(callback)] { callback({}, boost::asio::error::eof, 0); });
            return;
        }
        std::string block = std::move(blocks.front());
        blocks.pop_front();
        pending.push_back([callback = std::move(callback), block = std::move(block)] {
            callback(block, {}, block.size());
        });
    }

    // Runs queued callbacks until none is left.
    void pump() {
        while (!pending.empty()) {
            auto next = std::move(pending.front());
            pending.pop_front();
            next();
        }
    }

    int status = 0;
    Common::HttpHeaders headers;
    std::vector<std::string> writes;
    std::vector<std::string> plainWrites;
    std::deque<std::string> blocks;
    int reads = 0;
    int closes = 0;
    boost::system::error_code writeError;
    std::deque<std::function<void()>> pending;
    // What the handler asked to run once the connection has closed.
    std::function<void()> closeCallback;
};

}  // namespace BackendServiceTests
