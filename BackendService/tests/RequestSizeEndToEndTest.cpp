// What one request may make the service hold: bodies over their route's limit, configuration
// writes beyond the store's bound and packages of too many elements are refused, and the
// service and its running project stay as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BralEndToEnd.hpp"
#include "RawHttpClient.hpp"
#include "http/HttpHeaders.hpp"
#include "project/ZeltoXMLProjectDataProvider.hpp"
#include "server/RequestBodyLimits.hpp"

namespace e2e {
namespace {

using nlohmann::json;

// The adaptation layer's bounds: values of its configuration, elements and attributes of an
// imported project of release 1.3.
constexpr std::size_t kConfigurationValues = 250'000;
constexpr std::size_t kLegacyNodes = 250'000;

// The service's answer to a body over its limit, as to any request its HTTP layer refuses.
std::string tooLargeAnswer() {
    const std::string text = "Request body too large.";
    std::string answer = "HTTP/1.1 413 Payload Too Large\r\n";
    Common::HttpHeaders headers = Common::corsHeaders();
    Common::appendHeaders(headers, Common::textHeaders(text.size()));
    headers.emplace_back("Connection", "close");
    for (const auto& [name, value] : headers) answer += name + ": " + value + "\r\n";
    return answer + "\r\n" + text;
}

// A JSON array of `count` zeros: `count` + 1 values.
std::string zeros(std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += i ? ",0" : "0";
    return text + "]";
}

std::string repeat(const std::string& part, std::size_t count) {
    std::string text;
    text.reserve(part.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += part;
    return text;
}

class RequestSizeEndToEnd : public BralServiceFixture {
  protected:
    json frames() { return withoutReadings(expectJson(get("/bral/frames"), "frames")); }
    json channels() { return withoutReadings(expectJson(get("/bral/channels"), "channels")); }
    bool answers() { return get("/api/version").status == 200; }
};

TEST_F(RequestSizeEndToEnd, BodiesOverTheirRoutesLimitGet413BeforeTheyAreSent) {
    using BackendService::kJsonBodyBytes;
    using BackendService::kPackageBodyBytes;
    struct Case {
        std::string method;
        std::string path;
        std::uint64_t length;
    };
    const std::vector<Case> cases{
        {"PUT", "/bral/channels/2", kJsonBodyBytes + 1},
        {"POST", "/bral/notes", kJsonBodyBytes + 1},
        {"POST", "/bral/api/job/start", kJsonBodyBytes + 1},
        {"PUT", "/api/v1/components/vosk/settings", kJsonBodyBytes + 1},
        {"POST", "/api/v1/system/devices", kJsonBodyBytes + 1},
        {"PUT", "/api/v1/system", kJsonBodyBytes + 1},
        {"POST", "/elsewhere", kJsonBodyBytes + 1},
        {"POST", "/api/v1/system", kPackageBodyBytes + 1},
        {"POST", "/bral/api/system", kPackageBodyBytes + 1},
        {"POST", "/bral/api/system?format=legacy", kPackageBodyBytes + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        // Only the header goes out: the answer must come without the body.
        RawHttpClient client(port(), 10);
        client.send(c.method + " " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                    std::to_string(c.length) + "\r\n\r\n");
        EXPECT_EQ(client.readResponse(), tooLargeAnswer());
        EXPECT_TRUE(answers());
    }
}

TEST_F(RequestSizeEndToEnd, APackageRouteTakesPackagesBeyondTheJsonLimit) {
    const std::string package = get("/bral/api/system").body;
    ASSERT_NE(package.find("</Package>"), std::string::npos);
    // The running project's package, padded with white space beyond the JSON routes' limit.
    std::string padded = package;
    padded.insert(padded.rfind("</Package>"),
                  std::string(BackendService::kJsonBodyBytes + 1024, ' '));
    const auto answer = post("/bral/api/system", padded);
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 200);
    EXPECT_TRUE(answers());
}

TEST_F(RequestSizeEndToEnd, ConfigurationWritesBeyondTheStoresBoundAreRefused) {
    constexpr std::size_t bound = kConfigurationValues;
    const std::string full = "The configuration would hold more than 250000 values.";
    // The default project's configuration holds a handful of values: this leaves a few free.
    ASSERT_EQ(post("/bral/filler", zeros(bound - 100)).status, 200);
    const std::string filler = get("/bral/filler").body;

    expectText(post("/bral/more", zeros(200)), 400, full, "a new section");
    expectText(put("/bral/filler", zeros(bound - 1)), 400, full, "a larger replacement");
    expectText(post("/bral/more", zeros(bound)), 400, "JSON holds more than 250000 values.",
               "a body over the bound");
    EXPECT_EQ(get("/bral/more").status, 404);
    EXPECT_EQ(get("/bral/filler").body, filler);

    // What is freed can be written again.
    EXPECT_EQ(del("/bral/filler").status, 200);
    EXPECT_EQ(post("/bral/more", zeros(200)).status, 200);
    EXPECT_TRUE(answers());
}

TEST_F(RequestSizeEndToEnd, PackagesOfTooManyElementsLeaveTheRunningProjectUntouched) {
    refresh();
    const json framesBefore = frames();
    const json channelsBefore = channels();
    ASSERT_FALSE(framesBefore.empty());
    const std::string package = get("/bral/api/system").body;
    ASSERT_NE(package.find("</Package>"), std::string::npos);
    // The running project's own package with elements enough to pass the reader's bound.
    std::string wide = package;
    wide.insert(wide.rfind("</Package>"),
                repeat("<x/>", Common::ZeltoXMLProjectDataProvider::MaxNodes));
    const std::string legacy =
        "<configuration>" + repeat("<a/>", kLegacyNodes) + "</configuration>";
    const std::string malformed = "Project store/recall failed! Cause: Malformed payload Details: ";
    struct Case {
        std::string path;
        std::string body;
        int status;
        std::string text;
    };
    const std::vector<Case> cases{
        {"/bral/api/system", wide, 500,
         malformed + "Package has more than 50000 elements and attributes"},
        {"/bral/api/system?format=legacy", legacy, 500,
         malformed + "Imported file has more than 250000 elements and attributes."},
        // The generic interface answers its failures without a text.
        {"/api/v1/system", wide, 400, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto answer = post(c.path, c.body);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.text);
        EXPECT_EQ(frames(), framesBefore);
        EXPECT_EQ(channels(), channelsBefore);
    }
    EXPECT_TRUE(answers());
}

}  // namespace
}  // namespace e2e
