#pragma once

#include "http/HttpHeaders.hpp"
#include "http/RequestResult.hpp"

namespace BackendService {

// How the generic API answers a router result: the CORS headers, then JSON content headers for
// a success or an empty text body otherwise, then the result's own headers. Only a success
// carries its body.
inline Common::HttpHeaders apiResponseHeaders(const Common::RequestResult& result) {
    Common::HttpHeaders headers = Common::corsHeaders();
    const bool ok = result.status == Common::ResultStatus::Ok;
    Common::appendHeaders(headers,
                          ok ? Common::jsonHeaders(result.body.size()) : Common::textHeaders(0));
    Common::appendHeaders(headers, Common::toHeaders(result.headers));
    return headers;
}

inline int apiResponseStatus(const Common::RequestResult& result) {
    return result.status == Common::ResultStatus::Ok ? 200 : Common::statusForResult(result.status);
}

inline bool apiResponseHasBody(const Common::RequestResult& result) {
    return result.status == Common::ResultStatus::Ok && !result.body.empty();
}

}  // namespace BackendService
