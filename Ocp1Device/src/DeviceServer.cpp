/*
 * Runs the TCP listener of a device and turns accepted sockets into Connection sessions. The
 * server and its sessions share one ServerState, which holds the device, the limits, the counters
 * and the switches that the setters change. start() binds on the caller's thread, then posts the
 * acceptor to the io_context, where accept() re-arms itself after each socket until the acceptor
 * is closed. stop() is posted there too and raises the generation number that tells sessions to
 * end. Both use shared_from_this(), so a shared_ptr has to own the server before either is called.
 */
#include "Ocp1Device/DeviceServer.hpp"

#include <thread>

#include <boost/asio/post.hpp>

#include "Connection.hpp"
#include "ServerState.hpp"

namespace Ocp1Device {

using boost::asio::ip::tcp;

DeviceServer::DeviceServer(boost::asio::io_context& io,
                           std::shared_ptr<OCAModel::IOcaDevice> device, tcp::endpoint endpoint,
                           ServerLimits limits)
    : io_(io), endpoint_(endpoint), state_(std::make_shared<ServerState>()) {
    state_->device = std::move(device);
    state_->limits = limits;
}

DeviceServer::~DeviceServer() {
    ++state_->generation;
    if (acceptor_) {
        boost::system::error_code ignored;
        acceptor_->close(ignored);
    }
}

void DeviceServer::start() {
    auto acceptor = std::make_shared<tcp::acceptor>(io_);
    acceptor->open(endpoint_.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    // A stop() just before may not have closed the previous listener and its connections yet
    // (they close at their next turn): wait for them, a bounded time.
    for (int attempt = 0;; ++attempt) {
        boost::system::error_code error;
        acceptor->bind(endpoint_, error);
        if (!error) break;
        const bool closing = stopping_ || state_->connections.load() > 0;
        // Retries only while an earlier stop() can still free the address; other errors, or a
        // foreign listener, throw at once. 200 sleeps of 10 ms make about two seconds, during
        // which the caller is blocked, so another thread has to run the io_context for the old
        // listener to close.
        if (error != boost::asio::error::address_in_use || !closing || attempt == 200) {
            throw boost::system::system_error(error, "bind " + endpoint_.address().to_string());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    acceptor->listen();
    // Reads the bound endpoint back: with port 0 the system picks the port, and a later start()
    // then binds that same one.
    endpoint_ = acceptor->local_endpoint();
    boost::asio::post(io_, [self = shared_from_this(), acceptor] {
        self->acceptor_ = acceptor;
        self->accept();
    });
}

void DeviceServer::stop() {
    stopping_ = true;
    boost::asio::post(io_, [self = shared_from_this()] {
        // Connections notice the new generation at their next tick and close.
        ++self->state_->generation;
        if (self->acceptor_) {
            boost::system::error_code ignored;
            self->acceptor_->close(ignored);
            self->acceptor_.reset();
        }
        self->stopping_ = false;
    });
}

void DeviceServer::accept() {
    const auto acceptor = acceptor_;
    acceptor->async_accept(
        [self = shared_from_this(), acceptor](boost::system::error_code error, tcp::socket socket) {
            // The handler tests the acceptor it was armed with, not acceptor_, which a stop() and
            // start() may have replaced, so an old accept loop ends here and doesn't run on beside
            // the new one.
            if (!acceptor->is_open()) return;
            if (!error) {
                if (self->state_->connections.load() >= self->state_->limits.maxConnections) {
                    boost::system::error_code ignored;
                    socket.close(ignored);
                } else {
                    std::make_shared<Connection>(std::move(socket), self->state_)->start();
                }
            }
            self->accept();
        });
}

void DeviceServer::setResponseDelay(std::chrono::milliseconds delay) {
    state_->responseDelayMs = delay.count();
}

void DeviceServer::setSilent(bool silent) {
    state_->silent = silent;
}

void DeviceServer::sendGarbage() {
    ++state_->garbage;
}

std::size_t DeviceServer::connectionCount() const {
    return state_->connections.load();
}

std::size_t DeviceServer::subscriptionCount() const {
    return state_->subscriptions.load();
}

}  // namespace Ocp1Device
