#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace Common {

struct ParsedUrl {
    std::vector<std::string> segments;  // non-empty path segments, in order
    std::unordered_map<std::string, std::string> query;
};

// Splits a request destination into path segments and query parameters. Nothing is
// percent-decoded; the query starts after the last '?', a parameter's value after its last '='.
ParsedUrl parseUrl(const std::string& destination);

}  // namespace Common
