/*
 * Decides from a request's headers whether it may be served. The "Host" is tested first, then the
 * "Origin", or "Sec-Fetch-Site" if there is no "Origin"; the first refusal ends the test. Both
 * host tests work on a trimmed, lower-case host without its port and consult the allowed entries
 * sorted at construction; an "Origin" may also match a loopback name or one of the machine's own
 * addresses. Those addresses are cached behind a mutex and are the one state that changes after
 * construction.
 */
#include "server/RequestOriginPolicy.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>

namespace BackendService {

namespace {

constexpr auto kAddressesMaxAge = std::chrono::seconds(10);

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The value of the first header of that name (any letter case), if any.
const std::string* header(const Common::HttpHeaders& headers, const std::string& name) {
    for (const auto& [key, value] : headers) {
        // `name` must be given in lower case, as just the key is lowered here. Comparing sizes
        // first spares a copy for keys of another length.
        if (key.size() == name.size() && lowered(key) == name) return &value;
    }
    return nullptr;
}

// "name", "name:port", "[v6]" or "[v6]:port" → the host part, lowered, brackets kept for v6.
std::string hostOf(const std::string& authority) {
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        return lowered(
            authority.substr(0, close == std::string::npos ? authority.size() : close + 1));
    }
    return lowered(authority.substr(0, authority.find(':')));
}

// The address a host text names literally ("127.0.0.1", "[::1]"), if it is one.
std::optional<boost::asio::ip::address> literalAddress(const std::string& host) {
    std::string text = host;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    } else if (text.find(':') != std::string::npos) {
        return std::nullopt;  // IPv6 only in brackets
    }
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(text, error);
    if (error) return std::nullopt;
    return address;
}

bool isLoopbackName(const std::string& host) {
    if (host == "localhost") return true;
    const auto address = literalAddress(host);
    return address && address->is_loopback();
}

}  // namespace

RequestOriginPolicy::RequestOriginPolicy(std::vector<std::string> allowed, AddressSource addresses)
    : addressSource_(std::move(addresses)) {
    for (auto& entry : allowed) {
        std::string text = lowered(trimmed(entry));
        while (!text.empty() && text.back() == '/') text.pop_back();
        if (text.empty()) continue;
        if (text.find("://") != std::string::npos) {
            allowedOrigins_.push_back(text);
        } else {
            allowedHosts_.push_back(hostOf(text));
        }
    }
}

bool RequestOriginPolicy::allows(const Common::HttpHeaders& headers) const {
    if (const std::string* host = header(headers, "host")) {
        if (!hostAllowed(hostOf(trimmed(*host)))) return false;
    }
    const std::string* origin = header(headers, "origin");
    if (origin && !originAllowed(trimmed(*origin))) return false;
    if (!origin) {
        // A browser that sends no "Origin" still says where the request comes from.
        const std::string* site = header(headers, "sec-fetch-site");
        // Other values, such as "same-origin" or "none", pass. With an "Origin" present this
        // header is not looked at, so an allowed foreign origin is not refused for being
        // cross-site.
        if (site && lowered(trimmed(*site)) == "cross-site") return false;
    }
    return true;
}

bool RequestOriginPolicy::hostAllowed(const std::string& host) const {
    if (host.empty() || host == "localhost") return true;
    if (literalAddress(host)) return true;
    return std::find(allowedHosts_.begin(), allowedHosts_.end(), host) != allowedHosts_.end();
}

bool RequestOriginPolicy::originAllowed(const std::string& origin) const {
    const std::string text = lowered(origin);
    if (text == "null") return true;
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos) return true;  // no web origin at all
    const std::string scheme = text.substr(0, schemeEnd);
    if (scheme != "http" && scheme != "https") return true;
    if (std::find(allowedOrigins_.begin(), allowedOrigins_.end(), text) != allowedOrigins_.end()) {
        return true;
    }
    std::string authority = text.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find('/'));
    const std::string host = hostOf(authority.substr(authority.find('@') + 1));
    if (host.empty()) return false;
    if (isLoopbackName(host)) return true;
    if (std::find(allowedHosts_.begin(), allowedHosts_.end(), host) != allowedHosts_.end()) {
        return true;
    }
    const auto address = literalAddress(host);
    // Comes last because it takes the mutex and may read the interfaces again. to_string() brings
    // the literal into the list's form: "[2001:DB8:0:0:0:0:0:5]" becomes "2001:db8::5".
    return address && isOwnAddress(address->to_string());
}

bool RequestOriginPolicy::isOwnAddress(const std::string& address) const {
    std::lock_guard lock(addressesMutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!addressesRead_ || now - *addressesRead_ > kAddressesMaxAge) {
        // Called with the mutex held, so other callers wait and a source must not come back into
        // this policy. An empty result, as after a failed read, is also kept for the full ten
        // seconds.
        addresses_ = addressSource_ ? addressSource_() : std::vector<std::string>{};
        addressesRead_ = now;
    }
    return std::find(addresses_.begin(), addresses_.end(), address) != addresses_.end();
}

std::vector<std::string> RequestOriginPolicy::parseList(const std::string& text) {
    std::vector<std::string> entries;
    std::string current;
    for (const char c : text) {
        if (c == ',' || c == ' ' || c == '\t' || c == '\n') {
            if (!current.empty()) entries.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied before the next
            // entry. Runs of separators give no empty entries: "a, b" yields "a" and "b".
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) entries.push_back(std::move(current));
    return entries;
}

std::vector<std::string> RequestOriginPolicy::interfaceAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs lists interfaces without an address with a null pointer here.
        if (entry->ifa_addr == nullptr) continue;
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            boost::asio::ip::address_v4::bytes_type bytes;
            // Both sides hold the bytes in network order, so they are copied without swapping.
            std::copy_n(reinterpret_cast<const unsigned char*>(&in->sin_addr), 4, bytes.begin());
            addresses.push_back(boost::asio::ip::address_v4(bytes).to_string());
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            boost::asio::ip::address_v6::bytes_type bytes;
            std::copy_n(reinterpret_cast<const unsigned char*>(&in6->sin6_addr), 16, bytes.begin());
            // Link-local addresses are compared without their zone.
            addresses.push_back(boost::asio::ip::address_v6(bytes).to_string());
        }
    }
    ::freeifaddrs(list);
    return addresses;
}

}  // namespace BackendService
