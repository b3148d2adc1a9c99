#pragma once

#include <string>

#include "http/RequestResult.hpp"
#include "http/RequestTarget.hpp"

namespace Common {

// Answers the requests of one HTTP interface (the generic device interface under "api", the
// application's interface under "bral"): one operation per method, each given the request's
// target as the HTTP side parsed it, and the body for PUT and POST. The failures a router knows
// end in a result; anything else it lets escape, for the HTTP side to answer.
class IRequestRouter {
  public:
    virtual ~IRequestRouter() = default;
    virtual RequestResult handleGet(const RequestTarget& target) = 0;
    virtual RequestResult handlePut(const RequestTarget& target, const std::string& body) = 0;
    virtual RequestResult handlePost(const RequestTarget& target, const std::string& body) = 0;
    virtual RequestResult handleDelete(const RequestTarget& target) = 0;
};

}  // namespace Common
