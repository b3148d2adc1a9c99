#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/RequestResult.hpp"

namespace BackendService {

// Tells requests that a web page in the operator's browser may have sent on its own from those
// of the user interface and other local clients.
//
// Refused are: a request whose "Origin" is an http or https origin whose host is neither a
// loopback name nor an address of this host (nor listed as allowed); a request marked
// "Sec-Fetch-Site: cross-site" without such an allowed "Origin"; and a request whose "Host" is a
// DNS name other than "localhost" (DNS rebinding: a foreign name that resolves to this host).
// IP literals in "Host" are always accepted. Requests without these headers pass, and so does an
// "Origin" of "null" or of a scheme other than http and https.
class RequestOriginPolicy {
  public:
    // The host's own interface addresses, in the text form of boost::asio::ip::address.
    using AddressSource = std::function<std::vector<std::string>()>;

    // `allowed`: further origins ("http://name:port", matched whole) and host names (matched in
    // both headers, any port), e.g. from kAllowedOriginsVariable.
    explicit RequestOriginPolicy(std::vector<std::string> allowed = {},
                                 AddressSource addresses = interfaceAddresses);

    // Whether the request may be served.
    bool allows(const Common::HttpHeaders& headers) const;

    // The entries of a comma- or space-separated list.
    static std::vector<std::string> parseList(const std::string& text);
    // The addresses of this host's network interfaces (getifaddrs).
    static std::vector<std::string> interfaceAddresses();

    static constexpr const char* kAllowedOriginsVariable = "ZELTO_ALLOWED_ORIGINS";
    // The body of the 403 answer.
    static constexpr const char* kRefusalText = "Request from a foreign web page refused.";

  private:
    bool originAllowed(const std::string& origin) const;
    bool hostAllowed(const std::string& host) const;
    bool isOwnAddress(const std::string& address) const;

    std::vector<std::string> allowedOrigins_;
    std::vector<std::string> allowedHosts_;
    AddressSource addressSource_;
    // The interface addresses are read again after a while: interfaces come and go.
    mutable std::mutex addressesMutex_;
    mutable std::vector<std::string> addresses_;
    mutable std::optional<std::chrono::steady_clock::time_point> addressesRead_;
};

}  // namespace BackendService
