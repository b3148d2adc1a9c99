#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "IOcaAgents.hpp"
#include "IOcaManagers.hpp"
#include "Ocp1/Decoder.hpp"
#include "ServerState.hpp"
#include "Subscriptions.hpp"

namespace Ocp1Device {

// A property change as the device reported it, copied for the connection's thread.
struct ChangeEvent {
    OCAModel::OcaONo emitter = 0;
    OCAModel::OcaEventID eventId;
    std::optional<OCAModel::OcaPropertyID> property;
    OCAModel::OcaDynamicValue value;
    std::uint8_t changeType = 1;
};

// One controller's session with the device: reads its PDUs, answers its commands, keeps its
// subscriptions with the device's subscription manager and sends it their notifications.
// Lives on the io_context's thread; the device's events are posted there.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    using Clock = std::chrono::steady_clock;

    Connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServerState> state);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start();
    // Ends the session and every subscription of it; safe to call more than once.
    void close();
    // A device event for this controller's subscriptions.
    void deliver(const ChangeEvent& event);

  private:
    void read();
    void received(std::size_t length);
    void handle(const Ocp1::Pdu& pdu);
    Ocp1::Response execute(const Ocp1::Command& command);
    Ocp1::Response subscriptionCall(OCAModel::IOcaSubscriptionManager& manager,
                                    const Ocp1::Command& command);
    void watch(OCAModel::IOcaSubscriptionManager& manager, const Ocp1::Event& event);
    void release(const std::vector<Ocp1::Event>& events);
    std::shared_ptr<OCAModel::IOcaSubscriptionManager> subscriptionManager();
    // Answers go out after the server's response delay, in order.
    void answer(Ocp1::Bytes bytes);
    void send(Ocp1::Bytes bytes);
    void writeNext();
    void tick();
    void scheduleTick();

    boost::asio::ip::tcp::socket socket_;
    std::shared_ptr<ServerState> state_;
    unsigned generation_;
    unsigned garbage_;
    std::shared_ptr<OCAModel::IOcaEventHandler> relay_;
    Ocp1::Decoder decoder_;
    Subscriptions subscriptions_;
    std::array<std::uint8_t, 16 * 1024> buffer_{};
    bool closed_ = false;
    bool notificationsDisabled_ = false;

    std::deque<Ocp1::Bytes> outbox_;
    std::size_t queuedBytes_ = 0;
    bool writing_ = false;
    std::deque<std::pair<Clock::time_point, Ocp1::Bytes>> delayed_;

    boost::asio::steady_timer timer_;
    // Keep-alive: the controller's heartbeat, once it sent one.
    std::chrono::milliseconds heartbeat_{0};
    Clock::time_point lastReceived_;
    Clock::time_point lastSent_;
    // When the PDU now held back began arriving.
    std::optional<Clock::time_point> partialSince_;
};

}  // namespace Ocp1Device
