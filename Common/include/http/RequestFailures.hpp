#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "http/RequestResult.hpp"

namespace Common {

// ---- Failures with which a route ends its request ----

// The path, or the object it names, does not exist.
class RouteNotFound : public std::exception {
  public:
    const char* what() const noexcept override { return "URL not found."; }
};

// The path exists but does not support the method.
class RouteUnsupported : public std::exception {
  public:
    const char* what() const noexcept override { return "Unsupported operation."; }
};

// A failure that is reported to the client with its message.
class RouteError : public std::runtime_error {
  public:
    explicit RouteError(const std::string& message) : std::runtime_error(message) {}
};

// Input that the route refuses; the message says why.
class RouteBadRequest : public std::runtime_error {
  public:
    explicit RouteBadRequest(const std::string& message) : std::runtime_error(message) {}
};

// ---- How failures are answered ----

// Where a failure is answered and how: at the edge of a router, which answers the failures its
// routes raise (above) and lets everything else go on, or at the HTTP side, which answers every
// exception that reached it. What the edges answer differently is said here, not in copies of
// the mapping.
struct FailurePolicy {
    // At a router's edge: RouteNotFound is NotFound, RouteUnsupported as `unsupported` says,
    // RouteError is InternalError with its message and the target, logged at error level.
    bool routeFailures = false;
    // RouteNotFound is logged at warning level: "URL Not Found: <method> '<target>'".
    bool logsNotFound = false;
    ResultStatus unsupported = ResultStatus::MethodNotAllowed;
    // RouteUnsupported is logged at warning level: "Unsupported: <method> '<target>'".
    bool logsUnsupported = false;
    // The body of a RouteError: "<method> '<target>': <message>" instead of
    // "<message>'<target>'".
    bool errorNamesMethod = false;
    // RouteBadRequest is BadRequest with its message as body.
    bool badRequests = false;
    // At the HTTP side: every exception is answered, BadRequest for input that does not parse
    // or convert (JSON that does not parse, has the wrong type or lacks a member, numbers that do
    // not convert or do not fit, RouteBadRequest), InternalError otherwise, each with a short
    // text, and logged at error level.
    bool everything = false;
};

// The answer to the request (`method`, `target`) that failed with `error`; rethrows `error` when
// `policy` leaves it to the caller. Results carry no headers.
RequestResult answerFailure(std::exception_ptr error, const std::string& method,
                            const std::string& target, const FailurePolicy& policy);

}  // namespace Common
