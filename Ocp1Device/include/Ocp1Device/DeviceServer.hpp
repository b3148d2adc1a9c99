#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "IOcaDevice.hpp"
#include "Ocp1/Decoder.hpp"

namespace Ocp1Device {

// Bounds that keep a misbehaving controller from taking more than its share.
struct ServerLimits {
    std::uint32_t maxPduSize = Ocp1::Decoder::kDefaultMaxPduSize;
    std::size_t maxSubscriptionsPerConnection = 10000;
    std::size_t maxContextLength = 1024;
    // A PDU begun but not completed within this time closes the connection.
    std::chrono::milliseconds incompletePduTimeout{10000};
    // Bytes waiting to be sent to a controller that does not read them; beyond, it is dropped.
    std::size_t maxQueuedBytes = 16 * 1024 * 1024;
    std::size_t maxConnections = 256;
};

class Connection;
struct ServerState;

// Serves one OCA device over OCP.1 on one TCP endpoint. Every accepted connection is a
// controller with its own subscriptions, which end with the connection. Runs on the threads of
// the io_context it is given; the knobs may be turned from any thread.
class DeviceServer : public std::enable_shared_from_this<DeviceServer> {
  public:
    DeviceServer(boost::asio::io_context& io, std::shared_ptr<OCAModel::IOcaDevice> device,
                 boost::asio::ip::tcp::endpoint endpoint, ServerLimits limits = {});
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Binds and listens (call on any thread before running, or on the io_context's thread).
    // Throws boost::system::system_error when the endpoint cannot be bound.
    void start();
    // Stops listening and drops every connection, as a device that leaves the network; start()
    // brings it back on the same endpoint. Posted to the io_context.
    void stop();
    // The endpoint it listens on (with the port the system chose for port 0).
    boost::asio::ip::tcp::endpoint endpoint() const { return endpoint_; }

    // Every answer leaves this much later (zero: at once).
    void setResponseDelay(std::chrono::milliseconds delay);
    // Silent: connections stay open but nothing is answered or sent.
    void setSilent(bool silent);
    // Every open connection receives bytes that are no PDU, as from a device gone wrong.
    void sendGarbage();

    std::size_t connectionCount() const;
    std::size_t subscriptionCount() const;

  private:
    void accept();

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::endpoint endpoint_;
    std::shared_ptr<ServerState> state_;
    std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
    std::atomic<bool> stopping_{false};
};

}  // namespace Ocp1Device
