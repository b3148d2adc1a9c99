/*
 * Runs each browse as a separate object that opens a socket, sends a query, feeds the decoded
 * responses to a Collector and calls back when the window ends. Socket, timer and handlers share
 * one strand, so the state needs no lock even when several threads run the io_context. Pending
 * handlers hold the object alive; finishing closes the socket and cancels the timer, which lets
 * the last of them go. A non-empty callback member marks a browse that is still running.
 */
#include "DnsSd/Browser.hpp"

#include <array>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "Collector.hpp"
#include "MulticastSocket.hpp"
#include "Records.hpp"

namespace DnsSd {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// One browse: its own socket, listening until the window ends. Runs on its strand and keeps
// itself alive through its handlers.
class Browse : public std::enable_shared_from_this<Browse> {
  public:
    Browse(asio::io_context& io, const std::string& type, Browser::Done done)
        : strand_(asio::make_strand(io)),
          socket_(strand_),
          timer_(strand_),
          type_(type),
          collector_(type),
          done_(std::move(done)) {}

    // Needs an object already owned by a shared_ptr, so this cannot happen in the constructor.
    // Posting moves the work from the caller's thread to the strand.
    void start(const asio::ip::address_v4& interface, std::chrono::milliseconds window) {
        asio::post(strand_, [self = shared_from_this(), interface, window] {
            self->run(interface, window);
        });
    }

  private:
    void run(const asio::ip::address_v4& interface, std::chrono::milliseconds window) {
        if (auto why = validateType(type_); !why.empty()) return finish("cannot browse: " + why);
        if (auto why = openMdnsSocket(socket_, interface); !why.empty()) {
            return finish("multicast DNS is not available: " + why);
        }
        // Fixed once, so the second wait ends with the window instead of adding to the first: with
        // 3000 ms, the repeat goes out at 1000 ms and the end comes at 3000 ms.
        deadline_ = std::chrono::steady_clock::now() + window;
        receive();
        query({});
        // Ask again a third into the window: a query or answer may have been lost, and
        // instances may still lack records.
        timer_.expires_after(window / 3);
        timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (ec) return;
            self->query(self->collector_.missing());
            self->timer_.expires_at(self->deadline_);
            self->timer_.async_wait([self](boost::system::error_code) { self->finish({}); });
        });
    }

    // The PTR query, with as many of `more` as fit one message of the usual size.
    void query(const std::vector<Question>& more) {
        Message message;
        message.questions.push_back({serviceTypeName(type_), RecordType::PTR});
        // 12 bytes of header, then the name and 4 bytes for type and class. For "_oca._tcp.local."
        // the name takes 17 bytes, so the count starts at 33. Names are written uncompressed,
        // which makes the sum exact.
        std::size_t size = 12 + message.questions[0].name.wireLength() + 4;
        for (const auto& question : more) {
            size += question.name.wireLength() + 4;
            if (size > kSendMessageSize) break;
            message.questions.push_back(question);
        }
        boost::system::error_code ec;
        socket_.send_to(asio::buffer(encode(message)), mdnsGroup(), 0, ec);
        // A failed send does not end the browse; the text waits here until finish().
        if (ec) error_ = "sending the query: " + ec.message();
    }

    void receive() {
        socket_.async_receive_from(
            asio::buffer(buffer_), sender_,
            [self = shared_from_this()](boost::system::error_code ec, std::size_t size) {
                // An empty done_ means finish() has run; returning without a new receive releases
                // this reference to the browse.
                if (!self->done_) return;
                if (!ec) {
                    const auto decoded = decode(std::span(self->buffer_.data(), size));
                    if (decoded.message) self->collector_.take(*decoded.message);
                }
                if (ec != asio::error::operation_aborted) self->receive();
            });
    }

    void finish(std::string error) {
        if (!done_) return;
        boost::system::error_code ignored;
        socket_.close(ignored);
        timer_.cancel();
        // Taken out before the call, so a later finish() returns at once. A moved-from
        // std::function has no specified state, hence the explicit null.
        auto done = std::move(done_);
        done_ = nullptr;
        if (error.empty()) error = error_;
        done(error.empty() ? collector_.resolved() : std::vector<Service>(), std::move(error));
    }

    asio::strand<asio::io_context::executor_type> strand_;
    udp::socket socket_;
    asio::steady_timer timer_;
    std::chrono::steady_clock::time_point deadline_;
    std::string type_;
    Collector collector_;
    Browser::Done done_;
    std::string error_;
    // Large enough for any UDP datagram, so none is cut short. It is a member because it must
    // outlive the pending receive.
    std::array<std::uint8_t, 65536> buffer_{};
    udp::endpoint sender_;
};

}  // namespace

// The browse copies what it needs and keeps no reference to the Browser, which may therefore be
// gone before the window ends.
void Browser::browse(const std::string& type, std::chrono::milliseconds window, Done done) {
    std::make_shared<Browse>(io_, type, std::move(done))->start(interface_, window);
}

}  // namespace DnsSd
