#pragma once

#include "http/HttpHeaders.hpp"
#include "http/RequestResult.hpp"

namespace BackendService {

// How the application interface answers a router result: the CORS headers, then JSON content
// headers for a success or plain-text content headers otherwise, then the result's own headers.
// Unlike the generic API, every answer carries the result's body, so that an error's message
// reaches the client.
inline Common::HttpHeaders bralResponseHeaders(const Common::RequestResult& result) {
    Common::HttpHeaders headers = Common::corsHeaders();
    const bool ok = result.status == Common::ResultStatus::Ok;
    Common::appendHeaders(headers, ok ? Common::jsonHeaders(result.body.size())
                                      : Common::textHeaders(result.body.size()));
    Common::appendHeaders(headers, Common::toHeaders(result.headers));
    return headers;
}

inline int bralResponseStatus(const Common::RequestResult& result) {
    return result.status == Common::ResultStatus::Ok ? 200 : Common::statusForResult(result.status);
}

}  // namespace BackendService
