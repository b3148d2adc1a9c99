/*
 * Runs the service as a child process with "-x" and a project file, and checks that an unusable
 * file ends it with exit code 1 and an error on standard error, while a stored project brings back
 * its device and settings. The second test makes its own template: a first service manages an
 * amplifier, its project is saved from GET /api/v1/system, and a second service starts from that
 * file. The port comes from the start line on standard output, so a test must wait for that line
 * before it sends requests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "ChildProcess.hpp"
#include "RawHttpClient.hpp"
#include "device/ZeltoIDGenerator.hpp"

namespace fs = std::filesystem;

namespace {

const std::string kService = ZELTO_SERVICE_BINARY;

// Starting the service from a template project ("-x"), with its own HOME per test.
class TemplateStartup : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/zelto-template-XXXXXX";
        home_ = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(home_); }

    std::vector<std::string> environment() const { return {"HOME=" + home_.string()}; }

    // The port from the start line of a service that printed it.
    static std::uint16_t portOf(const ChildProcess& service) {
        std::smatch match;
        const std::regex startLine(R"(HTTP Service started at 'http://127\.0\.0\.1:(\d+)')");
        if (!std::regex_search(service.out(), match, startLine)) return 0;
        return static_cast<std::uint16_t>(std::stoi(match[1].str()));
    }

    static std::string request(std::uint16_t port, const std::string& method,
                               const std::string& target, const std::string& body = {}) {
        RawHttpClient client(port, 20);
        client.send(method + " " + target + " HTTP/1.1\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
        const std::string response = client.readResponse();
        // The body starts after the four characters of the first blank line. A response without
        // one is returned whole, so it still shows up in a failed check.
        const auto headEnd = response.find("\r\n\r\n");
        return headEnd == std::string::npos ? response : response.substr(headEnd + 4);
    }

    static void stop(ChildProcess& service, std::uint16_t port) {
        // The client stays open until the process has ended, and the exit code, not an answer,
        // proves the stop.
        RawHttpClient client(port);
        client.send("GET /stop HTTP/1.1\r\n\r\n");
        EXPECT_EQ(service.wait(20000), 0) << service.err();
    }

    fs::path home_;
};

TEST_F(TemplateStartup, ATemplateThatCannotBeRecalledEndsTheServiceWithABackendError) {
    const fs::path garbage = home_ / "garbage.xml";
    std::ofstream(garbage) << "this is no project package";
    // The line names the file and why it could not be used.
    struct Case {
        std::string file;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {(home_ / "missing.xml").string(), "No such file or directory"},
        {home_.string(), "Is a directory"},
        {garbage.string(), ""},
    };
    for (const auto& c : cases) {
        const auto result = runToEnd(kService, {"127.0.0.1", "-x", c.file}, environment());
        EXPECT_EQ(result.exitCode, 1) << c.file;
        const std::string prefix = "Backend-ERROR: Template project '" + c.file + "': ";
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
        if (!c.reason.empty()) {
            EXPECT_EQ(result.err, prefix + c.reason + "\n");
        } else {
            // The package reader's own message.
            EXPECT_GT(result.err.size(), prefix.size() + 1) << result.err;
        }
        EXPECT_EQ(result.out.find("HTTP Service started"), std::string::npos) << result.out;
    }
}

TEST_F(TemplateStartup, AStoredProjectStartsTheServiceWithItsDevicesAndSettings) {
    const std::string identifier = "vosk-sim-0003";
    const std::string uuid = Common::uuidToText(Common::deviceIdFromText(identifier));
    const fs::path project = home_ / "project.xml";
    {
        ChildProcess service(kService, {"127.0.0.1"}, environment());
        // The closing quote and newline come after the port, so its digits are complete when
        // portOf reads them.
        ASSERT_TRUE(service.waitForOutput("'\n")) << service.err();
        const auto port = portOf(service);
        ASSERT_NE(port, 0);
        // Wait for discovery, manage one amplifier and keep the stored project.
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (request(port, "GET", "/api/v1/system/unmanaged_devices").find(uuid) !=
                std::string::npos) {
                break;
            }
            // 200 rounds of 50 ms give discovery about ten seconds plus the request times. Running
            // out is not reported here; the check of the managed devices below then fails.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The raw string ends after the opening quote of the value, so the body reads
        // {"id":"<uuid>"}.
        request(port, "POST", "/api/v1/system/devices", R"({"id":")" + uuid + "\"}");
        ASSERT_NE(request(port, "GET", "/api/v1/system/devices").find(uuid), std::string::npos);
        request(port, "PUT", "/api/v1/components/vosk/settings",
                R"({"network":"127.0.0.1","vosk_feature_set":"from-template"})");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the second service reads it.
        std::ofstream(project) << request(port, "GET", "/api/v1/system");
        stop(service, port);
    }

    ChildProcess service(kService, {"127.0.0.1", "-x", project.string()}, environment());
    ASSERT_TRUE(service.waitForOutput("'\n")) << service.err();
    const auto port = portOf(service);
    ASSERT_NE(port, 0);
    EXPECT_NE(request(port, "GET", "/api/v1/system/devices").find(uuid), std::string::npos);
    // The extension took its settings from the package, not from the command line.
    const auto settings =
        nlohmann::json::parse(request(port, "GET", "/api/v1/components/vosk/settings"));
    // A missing key yields the empty default and fails the comparison instead of throwing.
    EXPECT_EQ(settings.value("vosk_feature_set", ""), "from-template");
    stop(service, port);
    EXPECT_EQ(service.err(), "");
}

}  // namespace
