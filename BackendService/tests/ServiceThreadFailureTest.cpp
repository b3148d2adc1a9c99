// Failures on the service's own threads and of its surroundings: a stack overflow in a request
// handler is reported like any other crash, and a log directory that cannot be used leaves the
// service running.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.hpp"
#include "RawHttpClient.hpp"
#include "ServiceFixture.hpp"

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Files in `directory` whose names start "BremCrashReport-".
std::vector<fs::path> crashReports(const fs::path& directory) {
    std::vector<fs::path> reports;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        if (entry.path().filename().string().starts_with("BremCrashReport-")) {
            reports.push_back(entry.path());
        }
    }
    return reports;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A scratch HOME for one child process, removed at the end.
class ChildHomeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zelto-child-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        home_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    fs::path home_;
};

using RequestThreadCrashTest = ChildHomeTest;

TEST_F(RequestThreadCrashTest, AStackOverflowInAHandlerLeavesExactlyOneReport) {
    ChildProcess child(ZELTO_HTTP_CRASH_CHILD, {}, {"HOME=" + home_.string()});
    ASSERT_TRUE(child.waitForOutput("\n")) << child.err();
    const auto port = static_cast<std::uint16_t>(std::stoi(child.out()));
    {
        RawHttpClient client(port);
        client.send("GET /overflow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // The process ends without an answer.
        EXPECT_EQ(client.readResponse(), "");
    }
    const int exitCode = child.wait(30000);
    if (crashReports(home_ / ".Brem" / "logs").empty() &&
        child.err().find("Sanitizer") != std::string::npos) {
        GTEST_SKIP() << "the sanitizer handled it: " << child.err();
    }
    EXPECT_EQ(exitCode, 128 + SIGSEGV) << child.err();
    const auto reports = crashReports(home_ / ".Brem" / "logs");
    ASSERT_EQ(reports.size(), 1u) << child.err();
    const std::string report = readFile(reports[0]);
    EXPECT_NE(report.find("Fault: Signal 11 (SIGSEGV)"), std::string::npos) << report;
    EXPECT_NE(report.find("httpCrashChildRecurse"), std::string::npos) << report;
    // The faulting thread is a request thread, not the main thread.
    EXPECT_EQ(report.find("Faulting thread: " + std::to_string(child.pid()) + ' '),
              std::string::npos)
        << report;
}

struct UnusableLogCase {
    const char* name;
    // The path below HOME that is made a plain file.
    fs::path file;
};

class UnusableLogDirectoryTest : public ChildHomeTest,
                                 public ::testing::WithParamInterface<UnusableLogCase> {};

TEST_P(UnusableLogDirectoryTest, IsReportedOnceAndTheServiceStillServes) {
    const auto& c = GetParam();
    fs::create_directories((home_ / c.file).parent_path());
    std::ofstream(home_ / c.file) << "not a directory";

    ChildProcess service(ZELTO_SERVICE_BINARY, {"127.0.0.1"}, {"HOME=" + home_.string()});
    ASSERT_TRUE(service.waitForOutput("'\n", 30000)) << service.out() << service.err();
    std::smatch match;
    const std::string out = service.out();
    ASSERT_TRUE(std::regex_search(
        out, match, std::regex(R"(HTTP Service started at 'http://127\.0\.0\.1:(\d+)'\n)")))
        << out;
    const auto port = static_cast<std::uint16_t>(std::stoi(match[1].str()));

    // It serves, logging all the while.
    for (int i = 0; i < 3; ++i) {
        const auto version = e2e::httpRequest(port, "GET", "/api/version");
        EXPECT_EQ(version.status, 200) << version.body;
        EXPECT_EQ(e2e::httpRequest(port, "GET", "/api/v1/nowhere").status, 404);
    }
    {
        RawHttpClient client(port);
        client.send("GET /stop HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(service.wait(30000), 0) << service.err();
    }

    const std::string directory = (home_ / ".Brem" / "logs").string();
    const std::string message = "Cannot write the log in '" + directory + "': ";
    EXPECT_EQ(occurrences(service.err(), "Cannot write the log"), 1u) << service.err();
    // The whole of standard error: the one line with its reason.
    const std::string& err = service.err();
    ASSERT_EQ(err.rfind(message, 0), 0u) << err;
    const std::string ending = ". The service goes on without a log file.\n";
    ASSERT_GT(err.size(), message.size() + ending.size()) << err;
    EXPECT_EQ(err.substr(err.size() - ending.size()), ending) << err;
    EXPECT_EQ(occurrences(err, "\n"), 1u) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, UnusableLogDirectoryTest,
    ::testing::Values(UnusableLogCase{"BremIsAFile", ".Brem"},
                      UnusableLogCase{"LogsIsAFile", fs::path(".Brem") / "logs"}),
    [](const ::testing::TestParamInfo<UnusableLogCase>& info) { return info.param.name; });

}  // namespace
