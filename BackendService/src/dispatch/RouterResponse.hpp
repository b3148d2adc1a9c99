#pragma once

#include <string>

#include "http/HttpHeaders.hpp"
#include "http/RequestResult.hpp"

namespace BackendService {

// What the two HTTP interfaces answer differently for the same router result.
struct ResponsePolicy {
    // Whether a result that is no success keeps its body (as plain text) so that an error's
    // message reaches the client, or goes out with an empty body.
    bool errorBodies = false;
};

// The generic device interface: errors carry only their status and headers.
inline constexpr ResponsePolicy kApiResponses{false};
// The application's interface: errors carry their body.
inline constexpr ResponsePolicy kApplicationResponses{true};

// The HTTP answer to a router result.
struct RouterResponse {
    int status = 200;
    Common::HttpHeaders headers;
    // What goes out as the body; empty when nothing is written.
    std::string body;
};

// The answer to `result`: a success is 200 with the CORS headers, JSON content headers and the
// result's own headers (so a route's own "Content-Type" follows the JSON one); anything else has
// the status statusForResult gives, the CORS headers, plain-text content headers and the
// result's headers, with the body or without one as `policy` says.
RouterResponse routerResponse(Common::RequestResult result, const ResponsePolicy& policy);

}  // namespace BackendService
