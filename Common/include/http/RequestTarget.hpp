#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "http/UrlParser.hpp"

namespace Common {

// A request's destination (path and optional query) as received, parsed once: the HTTP side
// parses it when the request arrives, and the connection handlers and the router that serve the
// request all look at that one parse.
//
// It is built from the destination text implicitly, so that a router can be called with the text
// (which is then parsed on the spot).
class RequestTarget {
  public:
    RequestTarget(std::string text) : text_(std::move(text)), url_(parseUrl(text_)) {}
    RequestTarget(const char* text) : RequestTarget(std::string(text)) {}

    // The destination as received, for texts and logs.
    const std::string& text() const { return text_; }
    const std::vector<std::string>& segments() const { return url_.segments; }
    const std::unordered_map<std::string, std::string>& query() const { return url_.query; }

  private:
    std::string text_;
    ParsedUrl url_;
};

}  // namespace Common
