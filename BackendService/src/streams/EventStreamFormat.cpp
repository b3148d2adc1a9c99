/*
 * Builds the headers the event streams share, CORS first, then those that keep caches and proxies
 * from storing or buffering messages; the caller appends the last one.
 */
#include "streams/EventStreamFormat.hpp"

#include "http/HttpHeaders.hpp"

namespace BackendService {

Common::HttpHeaders eventStreamHeaders() {
    Common::HttpHeaders headers = Common::corsHeaders();
    headers.emplace_back("Content-Type", "text/event-stream");
    headers.emplace_back("Cache-Control", "no-cache");
    headers.emplace_back("Connection", "keep-alive");
    headers.emplace_back("Content-Encoding", "identity");
    headers.emplace_back("X-Accel-Buffering", "no");
    return headers;
}

}  // namespace BackendService
