/*
 * Drives one TCP connection synchronously: PDUs go out with a blocking write, and a wait runs the
 * private io_context on the caller's thread until data, an error or the deadline arrives. Bytes
 * read pass through the decoder, and the PDUs it completes queue in pending_, from which receive()
 * takes them in order. call() builds on this and matches responses by handle. Once a read fails,
 * closed_ stays set, and receive() returns nullopt as soon as the queue is empty.
 */
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "Ocp1/Decoder.hpp"
#include "Ocp1/Encoder.hpp"

namespace Ocp1Device::Testing {

// A plain blocking OCP.1 controller for tests: sends PDUs and waits for what comes back.
class TestController {
  public:
    // Throws boost::system::system_error when the connection is refused, which a test can use to
    // see that nobody listens.
    explicit TestController(const boost::asio::ip::tcp::endpoint& device) : socket_(io_) {
        socket_.connect(device);
    }

    void sendRaw(const Ocp1::Bytes& bytes) {
        boost::asio::write(socket_, boost::asio::buffer(bytes));
    }
    void send(const Ocp1::Pdu& pdu) { sendRaw(Ocp1::encode(pdu)); }

    // The next PDU, or nullopt when none arrives within `timeout` or the device closed.
    std::optional<Ocp1::Pdu> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pending_.empty()) {
            // readSome() also returns true when the bytes did not complete a PDU, so the queue is
            // checked again.
            if (closed_ || !readSome(deadline)) return std::nullopt;
        }
        Ocp1::Pdu pdu = std::move(pending_.front());
        pending_.pop_front();
        return pdu;
    }

    // The next PDU of `type`, skipping others (keep-alives, notifications).
    std::optional<Ocp1::Pdu> receive(Ocp1::MessageType type,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            // The deadline covers all PDUs together: if a skipped one takes 2 of 5 seconds, 3 are
            // left.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto pdu = receive(left);
            if (!pdu || pdu->type == type) return pdu;
        }
    }

    // Calls a method and waits for its response.
    Ocp1::Response call(Ocp1::ObjectNumber target, Ocp1::MethodId method,
                        std::uint8_t parameterCount = 0, Ocp1::Bytes parameters = {}) {
        const std::uint32_t handle = ++handle_;
        send({Ocp1::MessageType::CommandResponseRequired,
              {Ocp1::Command{handle, target, method, parameterCount, std::move(parameters)}}});
        // Other PDUs that arrive first are dropped, and so is a response to an earlier handle. A
        // notification has to follow the response to be seen by a later receive().
        while (auto pdu = receive(Ocp1::MessageType::Response)) {
            for (auto& message : pdu->messages) {
                auto& response = std::get<Ocp1::Response>(message);
                if (response.handle == handle) return response;
            }
        }
        throw std::runtime_error("no response to handle " + std::to_string(handle));
    }

    // Whether the device closed the connection within `timeout` (PDUs before are dropped).
    bool closedWithin(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!closed_ && std::chrono::steady_clock::now() < deadline) {
            pending_.clear();
            readSome(deadline);
        }
        return closed_;
    }

  private:
    bool readSome(std::chrono::steady_clock::time_point deadline) {
        std::array<std::uint8_t, 4096> buffer{};
        bool done = false;
        std::size_t got = 0;
        boost::system::error_code error;
        socket_.async_read_some(boost::asio::buffer(buffer),
                                [&](boost::system::error_code e, std::size_t n) {
                                    error = e;
                                    got = n;
                                    done = true;
                                });
        // An io_context that ran out of work stays stopped, and running it would return at once
        // without this.
        io_.restart();
        io_.run_until(deadline);
        if (!done) {
            // The handler writes to locals of this function, so it has to run before the return,
            // even after a timeout. A read that finished before the cancel took hold has no error,
            // and its bytes are kept.
            socket_.cancel();
            io_.restart();
            io_.run();
            if (!error) return got > 0 && feed(buffer, got);
            return false;
        }
        if (error) {
            closed_ = true;
            return false;
        }
        return feed(buffer, got);
    }

    bool feed(const std::array<std::uint8_t, 4096>& buffer, std::size_t n) {
        auto result = decoder_.feed(std::span(buffer.data(), n));
        if (result.error) throw std::runtime_error(result.error->what());
        for (auto& pdu : result.pdus) pending_.push_back(std::move(pdu));
        return true;
    }

    boost::asio::io_context io_;
    // Declared after io_, so that it is destroyed first.
    boost::asio::ip::tcp::socket socket_;
    Ocp1::Decoder decoder_;
    std::deque<Ocp1::Pdu> pending_;
    std::uint32_t handle_ = 0;
    bool closed_ = false;
};

}  // namespace Ocp1Device::Testing
