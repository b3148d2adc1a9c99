// The application interface under /bral over HTTP against the service started from the default
// project: the routes the adaptation layer answers itself, and how its results and failures
// become HTTP answers. Route families of the model (frames, channels, jobs, system store and
// recall) have test files of their own beside this one, on the same fixture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BralEndToEnd.hpp"
#include "ServiceFixture.hpp"
#include "Version.hpp"

using nlohmann::json;

namespace e2e {
namespace {

using BralApiEndToEnd = DefaultProjectServiceFixture;

TEST_F(BralApiEndToEnd, VersionNamesTheBuild) {
    EXPECT_EQ(expectJson(get("/bral/api/version"), "version"),
              json({{"build_version", Common::kVersionText}}));
}

// The user identifier is the name-based (SHA-1) UUID of USERNAME ("zelto-e2e") in the namespace
// 02010101-0101-0101-0100-010203040506, computed with an independent RFC 4122 implementation.
TEST_F(BralApiEndToEnd, SessionNamesItsUserByANameBasedIdentifier) {
    // In the identifier, the 5 that opens the third group marks the name-based SHA-1 version and
    // the 9 that opens the fourth marks the RFC variant. A fixed literal also catches a change in
    // how the namespace bytes or the name are hashed, which a value recomputed by the service's
    // own code would hide.
    EXPECT_EQ(expectJson(get("/bral/api/session_info"), "session"),
              json({{"user_id", "52500293-bb7e-5767-9785-2ae4c8e1bce0"}}));
}

// The order of the steps matters: each status read depends on the request before it, from clean
// after the start, to dirty after the note, to clean after the download.
TEST_F(BralApiEndToEnd, ProjectStatusTurnsDirtyOnAChangeAndCleanOnDownload) {
    const auto status = [this](const std::string& what) {
        return expectJson(get("/bral/api/project_status"), what);
    };
    EXPECT_EQ(status("recalled"), json({{"project_dirty", false}}));
    ASSERT_EQ(post("/bral/notes", R"({"text":"to do"})").status, 200);
    EXPECT_EQ(status("changed"), json({{"project_dirty", true}}));
    // This GET has a side effect: fetching the package makes the project count as unchanged again.
    // Tests that need a clean project can use it for that.
    const auto download = get("/bral/api/system");
    ASSERT_EQ(download.status, 200);
    EXPECT_EQ(download.header("ContentType"), "application/octet-stream");
    EXPECT_EQ(status("downloaded"), json({{"project_dirty", false}}));
}

TEST_F(BralApiEndToEnd, ResultsBecomeTheirStatusWithTextHeadersAndTheirBody) {
    struct Case {
        std::string method;
        std::string path;
        std::string body;
        int status;
    };
    // An unknown path is 404 whatever the method, including a known route with a segment too many,
    // such as version/extra. The two format values are told apart: xml is 404, legacy is 405.
    const std::vector<Case> cases = {
        {"GET", "/bral", "", 404},
        {"GET", "/bral/api", "", 404},
        {"GET", "/bral/api/version/extra", "", 404},
        {"GET", "/bral/api/nothing", "", 404},
        {"GET", "/bral/api/system?format=xml", "", 404},
        {"GET", "/bral/api/system?format=legacy", "", 405},
        {"GET", "/bral/settings/2", "", 404},
        {"PUT", "/bral", "{}", 404},
        {"PUT", "/bral/frames/7/elsewhere", "{}", 404},
        {"DELETE", "/bral/api/nothing", "", 404},
        {"POST", "/bral/api", "{}", 404},
        {"POST", "/bral/api/job/elsewhere", "{}", 404},
    };
    for (const auto& c : cases) {
        const std::string what = c.method + " " + c.path;
        const auto response = httpRequest(port(), c.method, c.path, c.body);
        // The checks in the loop do not stop the test, so one run reports every failing row, each
        // named by its method and path.
        EXPECT_EQ(response.status, c.status) << what;
        EXPECT_EQ(namesAfterCors(response), kBralContentHeaders) << what;
        EXPECT_EQ(response.header("Content-Type"), "text/plain charset=UTF-8") << what;
        EXPECT_EQ(response.body, "") << what;
    }
}

TEST_F(BralApiEndToEnd, AnInternalErrorAnswers500WithItsMessage) {
    const auto response = post("/bral/api/system", "this is no project package");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(namesAfterCors(response), kBralContentHeaders);
    EXPECT_EQ(response.header("Content-Type"), "text/plain charset=UTF-8");
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the body begins with this text. What follows "Details: " is left open.
    EXPECT_EQ(
        response.body.rfind("Project store/recall failed! Cause: Malformed payload Details: ", 0),
        0U)
        << response.body;
    // The running project is left as it was.
    EXPECT_EQ(expectJson(get("/bral/api/version"), "after the failed recall"),
              json({{"build_version", Common::kVersionText}}));
}

TEST_F(BralApiEndToEnd, MalformedBodiesAre400AndTheServiceGoesOn) {
    struct Case {
        std::string method;
        std::string path;
        std::string body;
        std::string answer;
    };
    // One hundred arrays inside each other are well-formed JSON, so this body can be refused only
    // for its depth and not for its syntax.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // Three kinds of failure have an answer each: text that does not parse, the empty body
    // included; JSON of another type than the route needs, such as an array for subscribe or a
    // number as filename; and nesting that is too deep.
    const std::vector<Case> cases = {
        {"POST", "/bral/api/job/register", "{oops", "Malformed JSON."},
        {"POST", "/bral/api/job/register", "", "Malformed JSON."},
        {"POST", "/bral/api/subscribe", "[1]", "Unexpected JSON type."},
        {"POST", "/bral/channels", R"({"id":1})", "Unexpected JSON type."},
        {"PUT", "/bral/settings/1", R"({"filename":5})", "Unexpected JSON type."},
        {"POST", "/bral/notes", deep, "JSON nested too deeply."},
    };
    for (const auto& c : cases) {
        // Only the first 20 characters of the body go into the failure message, which shortens the
        // 200 of the nested one. Shorter and empty bodies are taken whole.
        const std::string what = c.method + " " + c.path + " " + c.body.substr(0, 20);
        const auto response = httpRequest(port(), c.method, c.path, c.body);
        EXPECT_EQ(response.status, 400) << what;
        namesAfterCors(response);
        EXPECT_EQ(response.header("Content-Type"), "text/plain charset=UTF-8") << what;
        EXPECT_EQ(response.body, c.answer) << what;
        // A good request follows each bad one, so a service that stopped answering is noticed at
        // the row that caused it.
        EXPECT_EQ(get("/bral/api/version").status, 200) << what;
    }
}

TEST_F(BralApiEndToEnd, OptionsIsAnsweredByTheDefaultHandler) {
    const auto response = httpRequest(port(), "OPTIONS", "/bral/api/version");
    EXPECT_EQ(response.status, 200);
    // Content-Length is the only name expected here, so this answer has no Content-Type, unlike
    // those of the adaptation layer.
    EXPECT_EQ(namesAfterCors(response), std::vector<std::string>{"Content-Length"});
    EXPECT_EQ(response.body, "");
}

// Without a template the adaptation layer does not exist, and nothing serves its paths.
using BralWithoutTemplateEndToEnd = ServiceFixture;

TEST_F(BralWithoutTemplateEndToEnd, PathsOfTheAdaptationLayerAreRefused) {
    for (const std::string path : {"/bral/api/version", "/bral/api/sse", "/bral"}) {
        const auto response = get(path);
        EXPECT_EQ(response.status, 405) << path;
        // The whole list is compared, so this refusal carries no CORS headers. The 24 is the
        // length of "Unable to serve request." and has to change together with that text.
        EXPECT_EQ(response.headers, (Headers{{"Content-Type", "text/plain charset=UTF-8"},
                                             {"Content-Length", "24"},
                                             {"Connection", "close"}}))
            << path;
        EXPECT_EQ(response.body, "Unable to serve request.") << path;
    }
}

}  // namespace
}  // namespace e2e
