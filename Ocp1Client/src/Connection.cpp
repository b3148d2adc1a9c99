/*
 * Turns calls from several threads into OCP.1 PDUs on one TCP socket and matches each response to
 * its caller by handle. Public functions post their work to the strand, so the pending calls, the
 * outbox and the flags need no lock; closing_ is atomic because call() reads it on the caller's
 * thread. connect() must succeed before calls are accepted; it then starts the read loop and a
 * periodic tick that ends overdue calls and watches the heartbeat. Failures meet in shut(), which
 * takes effect once and fails what is still pending.
 */
#include "Ocp1Client/Connection.hpp"

#include <future>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "Ocp1/Encoder.hpp"

namespace Ocp1Client {

namespace {

using Clock = std::chrono::steady_clock;
// Deadlines and heartbeats are checked at this pace, so a call bounded to 300 ms ends after about
// 300 to 350 ms.
constexpr std::chrono::milliseconds kTick{50};
constexpr int kMissedHeartbeats = 3;
// How much longer than its bound a caller waits for a call to end.
constexpr std::chrono::milliseconds kGrace{1000};

}  // namespace

std::shared_ptr<Connection> Connection::create(boost::asio::io_context& io, Options options) {
    return std::shared_ptr<Connection>(new Connection(io, options));
}

Connection::Connection(boost::asio::io_context& io, Options options)
    : options_(options),
      strand_(boost::asio::make_strand(io)),
      socket_(strand_),
      timer_(strand_),
      decoder_(options.maxPduSize) {}

// Outstanding handlers hold a shared_ptr to the connection, so letting go of the last outside
// reference does not end a running one; close() or an error does.
Connection::~Connection() = default;

void Connection::connect(const boost::asio::ip::tcp::endpoint& device,
                         std::function<void(const std::string&)> done) {
    boost::asio::post(strand_, [self = shared_from_this(), device, done = std::move(done)] {
        // The timer and the connect can both be ready before either handler runs, and cancelling
        // cannot recall a handler already queued. The shared flag lets the first one win, so done
        // is called once.
        auto finished = std::make_shared<bool>(false);
        self->timer_.expires_after(self->options_.connectTimeout);
        self->timer_.async_wait([self, finished, done](boost::system::error_code error) {
            if (error || *finished) return;
            *finished = true;
            self->shut("connect timeout");
            done("connect timeout");
        });
        self->socket_.async_connect(
            device, [self, finished, done](boost::system::error_code error) {
                if (*finished) return;
                *finished = true;
                // tick() uses the same timer, so the connect timeout has to be off before that
                // loop starts.
                self->timer_.cancel();
                if (error) {
                    self->shut("connect: " + error.message());
                    done("connect: " + error.message());
                    return;
                }
                boost::system::error_code ignored;
                self->socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
                self->open_ = true;
                // Must precede tick(): measured from a default time point, the silence could look
                // longer than three heartbeats and the new connection would be shut at once.
                self->lastReceived_ = Clock::now();
                self->write(Ocp1::encode({Ocp1::MessageType::KeepAlive,
                                          {Ocp1::KeepAlive::every(self->options_.keepAlive)}}));
                self->read();
                self->tick();
                done("");
            });
    });
}

void Connection::call(Ocp1::ObjectNumber target, Ocp1::MethodId method, std::uint8_t parameterCount,
                      Ocp1::Bytes parameters, std::chrono::milliseconds timeout, CallDone done) {
    // Here done runs on the caller's thread, before call() returns; otherwise it runs on the
    // strand.
    if (closing_) {
        done(std::nullopt, "closed: not connected");
        return;
    }
    boost::asio::post(
        strand_, [self = shared_from_this(), target, method, parameterCount,
                  parameters = std::move(parameters), timeout, done = std::move(done)]() mutable {
            if (!self->open_) {
                done(std::nullopt, "closed: not connected");
                return;
            }
            const std::uint32_t handle = self->nextHandle_++;
            // Registered before the command is written. The deadline counts from here and not from
            // call(), so time spent queued on a busy strand comes on top.
            self->pending_[handle] = {Clock::now() + timeout, std::move(done)};
            self->write(Ocp1::encode(
                {Ocp1::MessageType::CommandResponseRequired,
                 {Ocp1::Command{handle, target, method, parameterCount, std::move(parameters)}}}));
        });
}

std::pair<std::optional<Ocp1::Response>, std::string> Connection::callAndWait(
    Ocp1::ObjectNumber target, Ocp1::MethodId method, std::uint8_t parameterCount,
    Ocp1::Bytes parameters, std::chrono::milliseconds timeout) {
    // Shared with the callback, which may still fire after this function has given up and
    // returned; a promise on the stack would be gone by then.
    auto promise =
        std::make_shared<std::promise<std::pair<std::optional<Ocp1::Response>, std::string>>>();
    auto future = promise->get_future();
    call(target, method, parameterCount, std::move(parameters), timeout,
         [promise](std::optional<Ocp1::Response> response, const std::string& error) {
             promise->set_value({std::move(response), error});
         });
    // The call ends itself at its deadline, on the io_context; one that no longer runs (stopped
    // while the connection is still held) must not keep the caller for ever.
    if (future.wait_for(timeout + kGrace) != std::future_status::ready) {
        return {std::nullopt, "timeout"};
    }
    return future.get();
}

void Connection::send(std::vector<Ocp1::Command> commands) {
    boost::asio::post(strand_, [self = shared_from_this(), commands = std::move(commands)] {
        if (!self->open_ || commands.empty()) return;
        Ocp1::Pdu pdu{Ocp1::MessageType::Command, {}};
        for (const auto& command : commands) pdu.messages.emplace_back(command);
        self->write(Ocp1::encode(pdu));
    });
}

void Connection::close() {
    closing_ = true;
    boost::asio::post(strand_, [self = shared_from_this()] { self->shut("closed by controller"); });
}

void Connection::read() {
    // One read is outstanding at a time: buffer_ is reused, and received() must have consumed it
    // before the next read fills it.
    socket_.async_read_some(
        boost::asio::buffer(buffer_),
        [self = shared_from_this()](boost::system::error_code error, std::size_t length) {
            if (self->closed_) return;
            if (error) {
                self->shut("connection lost: " + error.message());
                return;
            }
            self->received(length);
            if (!self->closed_) self->read();
        });
}

void Connection::received(std::size_t length) {
    lastReceived_ = Clock::now();
    auto result = decoder_.feed(std::span(buffer_.data(), length));
    for (auto& pdu : result.pdus) {
        for (auto& message : pdu.messages) {
            if (auto* response = std::get_if<Ocp1::Response>(&message)) {
                const auto found = pending_.find(response->handle);
                if (found == pending_.end()) continue;  // late: its caller gave up already
                auto done = std::move(found->second.done);
                pending_.erase(found);
                done(std::move(*response), "");
            } else if (std::holds_alternative<Ocp1::Notification>(message) ||
                       std::holds_alternative<Ocp1::Notification2>(message)) {
                if (notified_) notified_(message);
            }
            if (closed_) return;
        }
    }
    // PDUs decoded ahead of the bad bytes have been handled by now, so their callers got answers
    // rather than a "closed" error.
    if (result.error) shut(std::string("bad data from device: ") + result.error->what());
}

void Connection::write(Ocp1::Bytes bytes) {
    if (closed_) return;
    lastSent_ = Clock::now();
    outbox_.push_back(std::move(bytes));
    if (!writing_) writeNext();
}

// async_write may send a buffer in several pieces, so a second write must not start before the
// first ends. The front buffer stays in outbox_ until then; push_back on a deque leaves it in
// place.
void Connection::writeNext() {
    if (outbox_.empty() || closed_) {
        writing_ = false;
        return;
    }
    writing_ = true;
    boost::asio::async_write(
        socket_, boost::asio::buffer(outbox_.front()),
        [self = shared_from_this()](boost::system::error_code error, std::size_t) {
            if (self->closed_) return;
            if (error) {
                self->shut("connection lost: " + error.message());
                return;
            }
            self->outbox_.pop_front();
            self->writeNext();
        });
}

void Connection::tick() {
    if (closed_) return;
    const auto now = Clock::now();
    if (now - lastReceived_ > kMissedHeartbeats * options_.keepAlive) {
        shut("keep-alive lost");
        return;
    }
    if (now - lastSent_ >= options_.keepAlive) {
        write(Ocp1::encode(
            {Ocp1::MessageType::KeepAlive, {Ocp1::KeepAlive::every(options_.keepAlive)}}));
    }
    // erase() returns the next entry, so the loop goes on after a removal. A callback may issue
    // new calls: call() posts them, so pending_ does not change under the iterator.
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.deadline <= now) {
            auto done = std::move(it->second.done);
            it = pending_.erase(it);
            done(std::nullopt, "timeout");
        } else {
            ++it;
        }
    }
    timer_.expires_after(kTick);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code error) {
        if (!error) self->tick();
    });
}

void Connection::shut(const std::string& why) {
    if (closed_) return;
    closed_ = true;
    open_ = false;
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    // Moved aside with open_ already false, so a call made from one of these callbacks is refused
    // instead of joining the list being failed.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [handle, call] : pending) call.done(std::nullopt, "closed: " + why);
    if (closedHandler_) closedHandler_(why);
}

}  // namespace Ocp1Client
