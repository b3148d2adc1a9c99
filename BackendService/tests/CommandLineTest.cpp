/*
 * Runs the real service binary as a child process and checks its exit code, its exact output and
 * error text and the log it leaves. Runs that should end by themselves go through run, which hands
 * back the finished result. Runs that should serve hold a ChildProcess, wait for the start line
 * before going on, and then end the service by a request to /stop or by SIGINT. The fixture gives
 * every test a fresh HOME directory and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <fstream>
#include <regex>

#include "ChildProcess.hpp"
#include "RawHttpClient.hpp"
#include "Version.hpp"

namespace fs = std::filesystem;

namespace {

const std::string kService = ZELTO_SERVICE_BINARY;

// Compared byte for byte with the output, so blanks count, even the one that ends the line about
// the Template Project file.
const std::string kUsage =
    "\n"
    "Usage: ZeltoBackendService httpnetwork httpport [options]\n"
    "\n"
    "Examples:\n"
    "       ZeltoBackendService 192.168.1.1 8080\n"
    "\n"
    "Options:\n"
    "  -h [ --help ]              Print help.\n"
    "  -b [ --httpnetwork ] arg   Http service interface address\n"
    "  -p [ --httpport ] arg      Http service port.\n"
    "  -d [ --devicenetwork ] arg Device Network interface address.\n"
    "                             * If not set, value from --httpnetwork is used.\n"
    "  -v [ --version ]           Print version information and exit.\n"
    "  -x [ --file ] arg          Template Project file to recall from start. \n"
    "                             Default is to omit.\n"
    "\n"
    "\n";

// Each test runs the service with its own HOME, so its logs stay apart.
class CommandLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so it needs a writable array, not a
        // literal.
        char pattern[] = "/tmp/zelto-cli-XXXXXX";
        home_ = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(home_); }

    ProcessResult run(const std::vector<std::string>& arguments) {
        return runToEnd(kService, arguments, {"HOME=" + home_.string()});
    }

    fs::path home_;
};

TEST_F(CommandLineTest, NoArgumentsIsAnErrorWithUsage) {
    const auto result = run({});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "CommandLine-ERROR: No http network specified.\n");
    EXPECT_EQ(result.out, kUsage);
}

TEST_F(CommandLineTest, HelpWinsOverEverythingElse) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"-h"}, {"-h", "-p", "5", "127.0.0.1"}, {"--version", "--help"}}) {
        const auto result = run(arguments);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, kUsage);
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(CommandLineTest, VersionPrintsOnlyTheVersionText) {
    const auto result = run({"-v", "127.0.0.1"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, std::string(Common::kVersionText) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(std::regex_match(std::string(Common::kVersionText),
                                 std::regex(R"(v\d+\.\d+\.\d+-\d+-g[0-9a-f]+)")));
}

TEST_F(CommandLineTest, ParserErrorsAreCommandLineErrors) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    // Positional arguments fill the address, then the port: 81 is a second value for --httpport,
    // which is why the error names an option that was not typed.
    const std::vector<Case> cases = {
        {{"127.0.0.1", "80", "81"},
         "CommandLine-ERROR: option '--httpport' cannot be specified more than once\n"},
        {{"--bogus"}, "CommandLine-ERROR: unrecognised option '--bogus'\n"},
        {{"-p"}, "CommandLine-ERROR: the required argument for option '--httpport' is missing\n"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.arguments);
        EXPECT_EQ(result.exitCode, 1) << c.error;
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(result.out, kUsage);
    }
}

TEST_F(CommandLineTest, PortInUseIsAnHttpServiceError) {
    boost::asio::io_context io;
    // Port 0 lets the system choose a free port, and the acceptor listens on it from construction
    // until the test ends, so the service finds it taken.
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto port = std::to_string(taken.local_endpoint().port());

    const auto result = run({"127.0.0.1", port});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "HttpService-ERROR: Error listening on provided port.\n");
    // The start line is expected even though listening failed, so seeing it does not prove that
    // the service accepts connections.
    EXPECT_NE(result.out.find("HTTP Service started at 'http://127.0.0.1:" + port + "'\n"),
              std::string::npos);
}

TEST_F(CommandLineTest, AddressWithoutPortServesOnAFreePortUntilStopped) {
    ChildProcess service(kService, {"127.0.0.1"}, {"HOME=" + home_.string()});
    // The quote and newline end the start line, so the regex below sees the whole of it, port
    // included.
    ASSERT_TRUE(service.waitForOutput("'\n")) << service.out() << service.err();

    const std::regex startLine(
        R"(Zelto Backend Service - (\S+)\n.+\n\nHTTP Service started at 'http://127\.0\.0\.1:(\d+)'\n)");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(service.out(), match, startLine)) << service.out();
    EXPECT_EQ(match[1].str(), Common::kVersionText);
    const auto port = static_cast<std::uint16_t>(std::stoi(match[2].str()));
    EXPECT_NE(port, 0);

    {
        RawHttpClient client(port);
        client.send("OPTIONS /api/v1/devices HTTP/1.1\r\n\r\n");
        EXPECT_EQ(client.readResponse().rfind("HTTP/1.1 200 OK\r\n", 0), 0U);
        client.send("GET /api/v1/devices HTTP/1.1\r\n\r\n");
        EXPECT_EQ(client.readResponse().rfind("HTTP/1.1 200 OK\r\n", 0), 0U);
        client.send("GET /elsewhere HTTP/1.1\r\n\r\n");
        EXPECT_EQ(client.readResponse().rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0U);
    }
    {
        RawHttpClient client(port);
        client.send("GET /stop HTTP/1.1\r\n\r\n");
        // The client object is still alive here, so the service has to exit although this side has
        // not closed its connection.
        EXPECT_EQ(service.wait(), 0) << service.err();
    }
    EXPECT_EQ(service.err(), "");

    // The log of the run ends with its stop marker.
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(home_ / ".Brem" / "logs")) {
        if (entry.path().filename().string().rfind("brem-", 0) == 0) logs.push_back(entry.path());
    }
    // HOME was empty before this run, so a second log could come only from the service itself.
    ASSERT_EQ(logs.size(), 1U);
    std::ifstream log(logs.front());
    const std::string content((std::istreambuf_iterator<char>(log)), {});
    EXPECT_EQ(content.rfind("+++ Start +++\n", 0), 0U);
    EXPECT_NE(content.find("] HttpServiceApp.cpp:"), std::string::npos);
    EXPECT_NE(content.find("> Run HTTP Service.\n"), std::string::npos);
    // The marker with its newline is 13 characters; for shorter content the subtraction below
    // would wrap around.
    ASSERT_GE(content.size(), 13U);
    EXPECT_EQ(content.substr(content.size() - 13), "--- Stop ---\n");
}

TEST_F(CommandLineTest, InterruptStopsTheServiceCleanly) {
    ChildProcess service(kService, {"127.0.0.1"}, {"HOME=" + home_.string()});
    ASSERT_TRUE(service.waitForOutput("HTTP Service started at"));
    ASSERT_TRUE(service.waitForOutput("'\n"));
    service.interrupt();
    // Exit code 0 shows that the service handled SIGINT itself; had the signal ended it, wait
    // would return 130.
    EXPECT_EQ(service.wait(), 0);
}

}  // namespace
