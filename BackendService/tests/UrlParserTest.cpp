/*
 * Checks parseUrl against a table of request targets, comparing the path segments and the query
 * map it returns. Empty pieces between slashes or ampersands vanish, while a parameter without '='
 * stays as a key with an empty value.
 */
#include <gtest/gtest.h>

#include "http/UrlParser.hpp"

using Common::parseUrl;

namespace {

struct UrlCase {
    std::string destination;
    std::vector<std::string> segments;
    std::unordered_map<std::string, std::string> query;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of UrlCase;
// a failure then names the destination.
void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << '"' << c.destination << '"';
}

class ParseUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrlTest, SplitsPathAndQuery) {
    const auto& c = GetParam();
    const auto parsed = parseUrl(c.destination);
    EXPECT_EQ(parsed.segments, c.segments);
    // The maps are unordered, so parameter order is not checked.
    EXPECT_EQ(parsed.query, c.query);
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, ParseUrlTest,
    ::testing::Values(
        UrlCase{"/api/v1/devices/", {"api", "v1", "devices"}, {}},
        UrlCase{"//api//v1", {"api", "v1"}, {}},
        UrlCase{"/bral/api/sse?a=1&&b", {"bral", "api", "sse"}, {{"a", "1"}, {"b", ""}}},
        UrlCase{"", {}, {}}, UrlCase{"/", {}, {}}, UrlCase{"/?", {}, {}},
        // The query starts after the last '?', a value after the last '='.
        UrlCase{"/a?b?c=1", {"a?b"}, {{"c", "1"}}}, UrlCase{"/a?k=x=y", {"a"}, {{"k=x", "y"}}},
        // A later parameter with the same key wins.
        UrlCase{"/a?k=1&k=2", {"a"}, {{"k", "2"}}}, UrlCase{"/a?=v", {"a"}, {{"", "v"}}},
        // No percent-decoding anywhere.
        UrlCase{"/a%20b/c?x%3D=%41", {"a%20b", "c"}, {{"x%3D", "%41"}}}));

}  // namespace
