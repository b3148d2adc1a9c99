#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "server/HttpServer.hpp"
#include "server/RequestOriginPolicy.hpp"
#include "server/WarningThrottle.hpp"

namespace BackendService {

class ServerSession;

// State shared by the server and its sessions.
struct ServerShared {
    HttpServer::RequestEntry entry;
    boost::asio::io_context* pool = nullptr;
    HttpServer::Limits limits;
    std::atomic<bool> stopped{false};
    std::atomic<std::size_t> openSessions{0};
    std::size_t maxConnections = 0;
    std::shared_ptr<const RequestOriginPolicy> originPolicy;
    WarningThrottle refusedConnections;
    WarningThrottle refusedOrigins;
    // Every session, so that the server can let go of their handlers when it ends.
    std::mutex sessionsMutex;
    std::vector<std::weak_ptr<ServerSession>> sessions;
};

}  // namespace BackendService
