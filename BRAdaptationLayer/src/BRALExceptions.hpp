#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "http/RequestFailures.hpp"

namespace BRAL {

// The path, or the object it names, does not exist.
class URLNotFoundException : public Common::RouteNotFound {};

// The path exists but does not support the method.
class UnsupportedOperationException : public Common::RouteUnsupported {};

// A failure that is reported to the client with its message.
class InternalErrorException : public Common::RouteError {
  public:
    explicit InternalErrorException(const std::string& message) : Common::RouteError(message) {}
};

// A write the configuration store refuses because it would nest the configuration deeper than
// the store can convert, or make it larger than the store keeps; the message says which.
class BRALBadRequestException : public Common::RouteBadRequest {
  public:
    BRALBadRequestException() : Common::RouteBadRequest("JSON nested too deeply.") {}
    explicit BRALBadRequestException(const std::string& message)
        : Common::RouteBadRequest(message) {}
};

// Reading, converting or applying the discovery settings failed.
class BRALNetworkSettingsException : public std::runtime_error {
  public:
    explicit BRALNetworkSettingsException(const std::string& message)
        : std::runtime_error(message) {}
};

// A failure of a frame or channel, or of building one.
class BRALObjectException : public std::runtime_error {
  public:
    explicit BRALObjectException(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

class BRALFrameException : public BRALObjectException {
  public:
    BRALFrameException(std::string id, const std::string& message)
        : BRALObjectException(message), id_(std::move(id)) {}
    const std::string& id() const { return id_; }

  private:
    std::string id_;
};

class BRALChannelException : public BRALObjectException {
  public:
    BRALChannelException(std::string id, const std::string& message)
        : BRALObjectException(message), id_(std::move(id)) {}
    const std::string& id() const { return id_; }

  private:
    std::string id_;
};

}  // namespace BRAL
