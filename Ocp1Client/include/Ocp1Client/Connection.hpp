#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "Ocp1/Decoder.hpp"
#include "Ocp1/Messages.hpp"

namespace Ocp1Client {

// A controller's connection to one OCP.1 device: calls with a bounded time each, notifications,
// and keep-alive both ways. Every handler runs on the connection's strand of the io_context;
// the public functions may be called from any thread.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    struct Options {
        std::chrono::milliseconds connectTimeout{3000};
        // The heartbeat both sides promise; three missed ones from the device close the
        // connection.
        std::chrono::milliseconds keepAlive{1000};
        std::uint32_t maxPduSize = 1024 * 1024;
    };
    // The response, or nullopt with why there is none ("timeout", "closed: ...").
    using CallDone = std::function<void(std::optional<Ocp1::Response>, const std::string& error)>;
    using NotificationHandler = std::function<void(const Ocp1::Message& notification)>;
    using ClosedHandler = std::function<void(const std::string& why)>;

    static std::shared_ptr<Connection> create(boost::asio::io_context& io, Options options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Handlers are set before connect().
    void onNotification(NotificationHandler handler) { notified_ = std::move(handler); }
    void onClosed(ClosedHandler handler) { closedHandler_ = std::move(handler); }

    // `done` gets an empty error once connected.
    void connect(const boost::asio::ip::tcp::endpoint& device,
                 std::function<void(const std::string& error)> done);
    void call(Ocp1::ObjectNumber target, Ocp1::MethodId method, std::uint8_t parameterCount,
              Ocp1::Bytes parameters, std::chrono::milliseconds timeout, CallDone done);
    // Waits for the answer; never from the io_context's own thread.
    std::pair<std::optional<Ocp1::Response>, std::string> callAndWait(
        Ocp1::ObjectNumber target, Ocp1::MethodId method, std::uint8_t parameterCount,
        Ocp1::Bytes parameters, std::chrono::milliseconds timeout);
    // Sends commands that want no response (the device's answers to them are not awaited).
    void send(std::vector<Ocp1::Command> commands);
    void close();

  private:
    struct Pending {
        std::chrono::steady_clock::time_point deadline;
        CallDone done;
    };
    Connection(boost::asio::io_context& io, Options options);
    void read();
    void received(std::size_t length);
    void write(Ocp1::Bytes bytes);
    void writeNext();
    void tick();
    void shut(const std::string& why);

    Options options_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer timer_;
    Ocp1::Decoder decoder_;
    std::array<std::uint8_t, 16 * 1024> buffer_{};
    std::deque<Ocp1::Bytes> outbox_;
    bool writing_ = false;
    bool open_ = false;
    bool closed_ = false;
    // Set by close() at once, from any thread: calls made after it fail without waiting for the
    // io_context, which may no longer run.
    std::atomic<bool> closing_{false};
    std::uint32_t nextHandle_ = 1;
    std::map<std::uint32_t, Pending> pending_;
    std::chrono::steady_clock::time_point lastReceived_;
    std::chrono::steady_clock::time_point lastSent_;
    NotificationHandler notified_;
    ClosedHandler closedHandler_;
};

}  // namespace Ocp1Client
