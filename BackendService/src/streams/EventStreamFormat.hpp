#pragma once

#include <cstddef>
#include <string>

#include "http/RequestResult.hpp"

namespace BackendService {

// Milliseconds after which a client reconnects a dropped stream.
inline constexpr int kEventStreamRetryMs = 3000;

// Backlog limits of a stream: a client that lets more events or bytes wait is cut off.
inline constexpr std::size_t kEventStreamMaxQueuedEvents = 10000;
inline constexpr std::size_t kEventStreamMaxQueuedBytes = 16 * 1024 * 1024;

// One Server-Sent-Event message.
inline std::string formatEvent(const std::string& name, const std::string& data) {
    return "event:" + name + "\n" + "data:" + data + "\n" + "\n";
}

// The greeting that opens a stream: the reconnection delay, then one data line.
inline std::string streamGreeting(const std::string& data) {
    return "\n\nretry: " + std::to_string(kEventStreamRetryMs) + "\n\n" + "data: " + data + "\n\n";
}

// The headers of an event stream after the CORS headers, up to the last one, which differs
// between the streams.
Common::HttpHeaders eventStreamHeaders();

}  // namespace BackendService
