#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "server/RequestOriginPolicy.hpp"

using namespace BackendService;

namespace {

// This host's interfaces as the tests see them: a LAN address of each family.
std::vector<std::string> testInterfaces() {
    return {"127.0.0.1", "192.0.2.7", "2001:db8::7", "::1"};
}

struct OriginCase {
    Common::HttpHeaders headers;
    bool allowed;
};

std::string describe(const Common::HttpHeaders& headers) {
    std::string text;
    for (const auto& [name, value] : headers) text += name + ": " + value + "; ";
    return text.empty() ? "(no headers)" : text;
}

TEST(RequestOriginPolicyTest, TellsLocalClientsFromForeignPagesAndRebindingNames) {
    const RequestOriginPolicy policy({}, testInterfaces);
    const std::vector<OriginCase> cases{
        {{}, true},
        {{{"Accept", "*/*"}}, true},
        // Loopback names and addresses, any port, any letter case.
        {{{"Origin", "http://localhost:8080"}}, true},
        {{{"Origin", "http://127.0.0.1"}}, true},
        {{{"Origin", "http://127.1.2.3"}}, true},
        {{{"Origin", "http://[::1]:80"}}, true},
        {{{"Origin", "https://LOCALHOST"}}, true},
        {{{"origin", "http://localhost"}}, true},
        // The host's own interface addresses, and only those.
        {{{"Origin", "http://192.0.2.7:8080"}}, true},
        {{{"Origin", "http://192.0.2.8:8080"}}, false},
        {{{"Origin", "http://[2001:DB8::7]:3000"}}, true},
        {{{"Origin", "http://[2001:db8::8]"}}, false},
        // Foreign pages, also behind names that start like a local one.
        {{{"Origin", "http://evil.example"}}, false},
        {{{"Origin", "https://evil.example:443"}}, false},
        {{{"ORIGIN", "http://evil.example"}}, false},
        {{{"Origin", "http://localhost.evil.example"}}, false},
        {{{"Origin", "http://127.0.0.1.evil.example"}}, false},
        {{{"Origin", "http://localhost@evil.example"}}, false},
        // Origins that are no web page of another site.
        {{{"Origin", "null"}}, true},
        {{{"Origin", "file://"}}, true},
        {{{"Origin", "app://x"}}, true},
        // What a browser says about a request without "Origin".
        {{{"Sec-Fetch-Site", "cross-site"}}, false},
        {{{"sec-fetch-site", "Cross-Site"}}, false},
        {{{"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://localhost:8080"}}, true},
        {{{"Sec-Fetch-Site", "cross-site"}, {"Origin", "http://evil.example"}}, false},
        {{{"Sec-Fetch-Site", "same-origin"}}, true},
        {{{"Sec-Fetch-Site", "none"}}, true},
        // "Host": IP literals and localhost pass, other DNS names were rebound to this host.
        {{{"Host", "127.0.0.1:8080"}}, true},
        {{{"Host", "[::1]:8080"}}, true},
        {{{"Host", "10.1.2.3"}}, true},
        {{{"Host", "192.0.2.8"}}, true},
        {{{"Host", "localhost:80"}}, true},
        {{{"Host", "evil.example"}}, false},
        {{{"Host", "EVIL.example:80"}}, false},
        {{{"host", "127.0.0.1.evil.example"}}, false},
        {{{"Host", "localhost.evil.example:80"}}, false},
        // Both headers must pass.
        {{{"Host", "127.0.0.1:8080"}, {"Origin", "http://evil.example"}}, false},
        {{{"Host", "evil.example"}, {"Origin", "http://localhost"}}, false},
        {{{"Host", "127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(policy.allows(c.headers), c.allowed) << describe(c.headers);
    }
}

TEST(RequestOriginPolicyTest, AllowedEntriesAreWholeOriginsOrHostNames) {
    const RequestOriginPolicy policy({"HTTP://UI.example:8080/", "tools.lan", " studio.lan:9000 "},
                                     testInterfaces);
    const std::vector<OriginCase> cases{
        // An origin entry is matched whole: scheme, host and port.
        {{{"Origin", "http://ui.example:8080"}}, true},
        {{{"Origin", "http://UI.example:8080"}}, true},
        {{{"Origin", "http://ui.example:8081"}}, false},
        {{{"Origin", "http://ui.example"}}, false},
        {{{"Origin", "https://ui.example:8080"}}, false},
        {{{"Origin", "http://ui.example.evil:8080"}}, false},
        // A host name entry allows that name in either header, on any port.
        {{{"Origin", "http://tools.lan:3000"}}, true},
        {{{"Origin", "https://tools.lan"}}, true},
        {{{"Host", "tools.lan:8080"}}, true},
        {{{"Host", "TOOLS.lan"}}, true},
        {{{"Host", "tools.lan"}, {"Origin", "http://tools.lan"}}, true},
        {{{"Origin", "http://studio.lan"}}, true},
        {{{"Host", "studio.lan:8080"}}, true},
        {{{"Origin", "http://other.lan"}}, false},
        {{{"Host", "other.lan"}}, false},
        {{{"Origin", "http://sub.tools.lan"}}, false},
        // The loopback rules still hold.
        {{{"Origin", "http://localhost:8080"}}, true},
        {{{"Origin", "http://evil.example"}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(policy.allows(c.headers), c.allowed) << describe(c.headers);
    }
}

TEST(RequestOriginPolicyTest, InterfaceAddressesAreAskedForOnlyWhenAnAddressMustBeCompared) {
    std::atomic<int> reads{0};
    const RequestOriginPolicy policy({}, [&reads] {
        ++reads;
        return testInterfaces();
    });
    EXPECT_TRUE(policy.allows({{"Origin", "http://localhost"}, {"Host", "127.0.0.1"}}));
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(policy.allows({{"Origin", "http://192.0.2.7"}}));
    EXPECT_FALSE(policy.allows({{"Origin", "http://192.0.2.9"}}));
    // Kept for a while rather than read for every request.
    EXPECT_EQ(reads, 1);
}

TEST(RequestOriginPolicyTest, ParseListSplitsAtCommasAndWhitespace) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"", {}},
        {" ,, ", {}},
        {"http://ui.example:8080", {"http://ui.example:8080"}},
        {"a,b", {"a", "b"}},
        {" a , b ,,c\td\ne ", {"a", "b", "c", "d", "e"}},
        {"http://x:1 tools.lan,https://y", {"http://x:1", "tools.lan", "https://y"}},
    };
    for (const auto& [text, entries] : cases) {
        EXPECT_EQ(RequestOriginPolicy::parseList(text), entries) << "'" << text << "'";
    }
}

TEST(RequestOriginPolicyTest, InterfaceAddressesIncludeLoopback) {
    const auto addresses = RequestOriginPolicy::interfaceAddresses();
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
}

}  // namespace
