#include "server/RequestBodyLimits.hpp"

#include <string_view>
#include <vector>

namespace BackendService {

namespace {

// The non-empty path segments as the URL parser gives them: the path ends at the last "?".
// Done by hand, as it runs for every request header, before the request is dispatched.
std::vector<std::string_view> pathSegments(std::string_view destination) {
    const std::size_t query = destination.rfind('?');
    if (query != std::string_view::npos) destination = destination.substr(0, query);
    std::vector<std::string_view> segments;
    while (!destination.empty()) {
        const std::size_t slash = destination.find('/');
        const std::string_view segment = destination.substr(0, slash);
        if (!segment.empty()) segments.push_back(segment);
        if (slash == std::string_view::npos) break;
        destination.remove_prefix(slash + 1);
    }
    return segments;
}

bool isPackageRoute(const std::vector<std::string_view>& segments) {
    if (segments.size() != 3 || segments[2] != "system") return false;
    return (segments[0] == "api" && segments[1] == "v1") ||
           (segments[0] == "bral" && segments[1] == "api");
}

}  // namespace

std::uint64_t requestBodyLimit(const std::string& method, const std::string& destination) {
    if (method == "POST" && isPackageRoute(pathSegments(destination))) return kPackageBodyBytes;
    return kJsonBodyBytes;
}

}  // namespace BackendService
