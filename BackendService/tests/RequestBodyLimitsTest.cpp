/*
 * Checks which body size limit requestBodyLimit picks for a method and target. One table drives
 * the single test: each row is asked for its limit, then its target goes through the URL parser
 * and the expectation is derived a second time from the segments, so table and parser are held to
 * agree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/UrlParser.hpp"
#include "server/RequestBodyLimits.hpp"

namespace {

using BackendService::kJsonBodyBytes;
using BackendService::kPackageBodyBytes;
using BackendService::requestBodyLimit;

TEST(RequestBodyLimits, PackageRoutesTakeLargerBodiesThanEveryOtherRoute) {
    struct Case {
        std::string method;
        std::string target;
        bool package;
    };
    const std::vector<Case> cases{
        {"POST", "/api/v1/system", true},
        {"POST", "/bral/api/system", true},
        {"POST", "/bral/api/system?format=legacy", true},
        {"POST", "//api//v1/system/", true},
        {"POST", "/bral/api/system?a=1&b", true},
        // The path ends at the last "?", as the routers read it.
        {"POST", "/api/v1/system?a?b", false},
        {"POST", "/api/v1/system/devices", false},
        {"POST", "/bral/api/system/x", false},
        {"POST", "/v1/system", false},
        {"POST", "/api/v2/system", false},
        {"POST", "/bral/system", false},
        {"PUT", "/api/v1/system", false},
        {"PUT", "/bral/api/system", false},
        {"post", "/bral/api/system", false},
        {"POST", "/bral/frames", false},
        {"PUT", "/api/v1/components/vosk/settings", false},
        {"POST", "", false},
        {"POST", "/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        EXPECT_EQ(requestBodyLimit(c.method, c.target),
                  c.package ? kPackageBodyBytes : kJsonBodyBytes);
        // The same segments as the routers see.
        const auto segments = Common::parseUrl(c.target).segments;
        // "//api//v1/system/" still counts as api, v1, system because empty segments drop out,
        // while "/api/v1/system?a?b" does not: "?a" stays in its path.
        const bool packagePath = segments == std::vector<std::string>{"api", "v1", "system"} ||
                                 segments == std::vector<std::string>{"bral", "api", "system"};
        // The method is compared with its letter case, so "post" keeps the smaller limit.
        EXPECT_EQ(c.package, c.method == "POST" && packagePath);
    }
    // Were both limits equal, the table would pass whichever one was returned.
    EXPECT_LT(kJsonBodyBytes, kPackageBodyBytes);
}

}  // namespace
