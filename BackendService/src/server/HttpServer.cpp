/*
 * Accepts TCP connections on the caller's I/O context and starts a session for each, or answers
 * 503 at once when too many are open. Entry, limits, origin policy, pool pointer and session list
 * sit in one shared object that is passed to the sessions. listen() binds and starts a loop in
 * which a finished accept starts the next; after a failed one this waits for a short pause. stop()
 * ends the loop and the context; the destructor then joins the pool and abandons the sessions
 * still alive.
 */
#include "server/HttpServer.hpp"

#include <sys/resource.h>
#include <algorithm>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "Logger.hpp"
#include "dispatch/RequestErrors.hpp"
#include "server/RequestOriginPolicy.hpp"
#include "server/RequestThreads.hpp"
#include "server/ResponseHead.hpp"
#include "server/ServerSession.hpp"
#include "server/ServerShared.hpp"

namespace BackendService {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

// The connections the server keeps open at most when no number is given: the descriptor limit
// less a reserve for the log, projects, the extension and the sockets of other clients.
std::size_t connectionCapFromDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1 << 20;
    }
    const auto soft = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t reserve = std::max<std::size_t>(64, soft / 8);
    // With a soft limit of 1024 the reserve is 128 and the cap 896. With 100 the reserve of 64
    // would take more than half, so the cap is half, 50; it never falls below 1.
    return soft > 2 * reserve ? soft - reserve : std::max<std::size_t>(soft / 2, 1);
}

}  // namespace

struct HttpServer::Impl {
    Impl(net::io_context& io, RequestEntry entry, std::size_t poolThreads, Limits limits)
        : io(io), pool(poolThreads), acceptor(net::make_strand(io)), retryTimer(io) {
        shared = std::make_shared<ServerShared>();
        shared->entry = std::move(entry);
        shared->pool = &pool.context();
        shared->limits = limits;
        shared->maxConnections =
            limits.maxConnections ? limits.maxConnections : connectionCapFromDescriptorLimit();
        shared->originPolicy = limits.originPolicy;
        if (!shared->originPolicy) {
            const char* allowed = std::getenv(RequestOriginPolicy::kAllowedOriginsVariable);
            shared->originPolicy = std::make_shared<RequestOriginPolicy>(
                RequestOriginPolicy::parseList(allowed ? allowed : ""));
        }
    }

    // Answers 503 on a connection beyond the cap and closes it, without a session.
    void refuse(tcp::socket socket) {
        std::uint64_t held = 0;
        if (shared->refusedConnections.pass(held)) {
            ZLOG(Logger::LogLevel::Warning)
                << "Refused a connection: " << shared->openSessions << " connections open, at most "
                << shared->maxConnections << "; " << held << " more refused before.";
        }
        // Built once, at the first refusal. Being static, it also outlives the write, which refers
        // to these bytes instead of copying them.
        static const std::string kAnswer = [] {
            const ErrorAnswer refusal{503, "Too many connections."};
            return responseHead(refusal.status, errorAnswerHeaders(refusal)).bytes + refusal.body;
        }();
        // Shared with the completion handler, since the socket must stay open until the answer is
        // out or has failed.
        auto refused = std::make_shared<tcp::socket>(std::move(socket));
        net::async_write(*refused, net::buffer(kAnswer), [refused](error_code, std::size_t) {
            error_code ignored;
            refused->shutdown(tcp::socket::shutdown_both, ignored);
            refused->close(ignored);
        });
    }

    void accept() {
        // The new socket gets a strand of its own, so completion handlers of one connection do not
        // overlap even when several threads run the context.
        acceptor.async_accept(net::make_strand(io), [this](error_code ec, tcp::socket socket) {
            // A closed acceptor ends the loop, also for an accept that had succeeded just before
            // stop() closed it.
            if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
            if (ec) {
                // Typically out of descriptors: try again a little later instead of spinning.
                ZLOG(Logger::LogLevel::Error) << "Accepting a connection failed: " << ec.message();
                retryTimer.expires_after(std::chrono::milliseconds(100));
                retryTimer.async_wait([this](error_code timerError) {
                    if (!timerError) accept();
                });
                return;
            }
            if (shared->openSessions >= shared->maxConnections) {
                refuse(std::move(socket));
                accept();
                return;
            }
            // Heads and bodies may go out as separate writes; don't let Nagle hold one back.
            error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto session = std::make_shared<ServerSession>(std::move(socket), shared);
            remember(session);
            session->start();
            accept();
        });
    }

    void remember(const std::shared_ptr<ServerSession>& session) {
        std::lock_guard lock(shared->sessionsMutex);
        auto& sessions = shared->sessions;
        // Ended sessions leave expired entries behind. The first sweep comes at 64 entries; if 50
        // of them are alive, the next comes at 2 * 50 + 64 = 164, so sweeping costs little per
        // connection.
        if (sessions.size() >= 2 * liveSessionsAtLastPrune + 64) {
            std::erase_if(sessions, [](const auto& weak) { return weak.expired(); });
            liveSessionsAtLastPrune = sessions.size();
        }
        sessions.push_back(session);
    }

    std::size_t liveSessionsAtLastPrune = 0;
    net::io_context& io;
    RequestThreads pool;
    tcp::acceptor acceptor;
    net::steady_timer retryTimer;
    std::shared_ptr<ServerShared> shared;
};

HttpServer::HttpServer(net::io_context& io, RequestEntry entry, std::size_t poolThreads,
                       Limits limits)
    : impl_(std::make_unique<Impl>(io, std::move(entry), poolThreads, limits)) {}

HttpServer::~HttpServer() {
    // The order matters: once the pool is joined, no handler callback on its threads can still be
    // using a session that is abandoned below.
    impl_->shared->stopped = true;
    impl_->pool.join();
    std::lock_guard lock(impl_->shared->sessionsMutex);
    for (const auto& weak : impl_->shared->sessions) {
        if (auto session = weak.lock()) session->abandon();
    }
    impl_->shared->sessions.clear();
}

void HttpServer::listen(const std::string& address, const std::string& port) {
    try {
        tcp::resolver resolver(impl_->io);
        const auto endpoints = resolver.resolve(address, port, tcp::resolver::passive);
        if (endpoints.empty()) throw std::runtime_error("no address");
        // Just the first resolved address is bound, even when a name resolves to several.
        const tcp::endpoint endpoint = endpoints.begin()->endpoint();
        impl_->acceptor.open(endpoint.protocol());
        // Has to come before bind() to count; it lets a restarted server take the port while old
        // connections linger in TIME_WAIT.
        impl_->acceptor.set_option(net::socket_base::reuse_address(true));
        impl_->acceptor.bind(endpoint);
        impl_->acceptor.listen(net::socket_base::max_listen_connections);
    } catch (const std::exception& e) {
        ZLOG(Logger::LogLevel::Error)
            << "Listening on " << address << ":" << port << " failed: " << e.what();
        error_code ignored;
        impl_->acceptor.close(ignored);
        throw std::runtime_error("Error listening on provided port.");
    }
    impl_->accept();
}

std::uint16_t HttpServer::localPort() const {
    error_code ec;
    const auto endpoint = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

void HttpServer::stop() {
    // Runs on the acceptor's strand, so the close does not race with the accept handler; stop()
    // itself may return before that. The raw pointer relies on the server outliving the running
    // context.
    net::post(impl_->acceptor.get_executor(), [impl = impl_.get()] {
        error_code ignored;
        impl->acceptor.close(ignored);
        impl->retryTimer.cancel();
        impl->io.stop();
    });
}

}  // namespace BackendService
