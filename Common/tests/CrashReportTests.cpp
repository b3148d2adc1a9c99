/*
 * Checks the name and the text of crash reports. One fixture switches TZ so that a fixed instant
 * can be compared with its local-time file name; the other writes reports below the test home and
 * reads them back as text. Faults come from recordTestFault, which runs on the test's own thread,
 * so the expected thread id is that of the test. TZ and the reports directory are process-wide
 * state, and each fixture puts back or removes what it touched.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "TestFault.hpp"
#include "TestHome.hpp"
#include "crash/CrashReport.hpp"

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets TZ for one test and restores it afterwards.
class TimeZoneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The value is copied because setenv may invalidate the pointer from getenv. An empty
        // optional means TZ was unset, which differs from TZ set to an empty string.
        if (const char* zone = std::getenv("TZ")) saved_ = zone;
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // Without tzset, a conversion such as localtime_r may keep using the zone loaded before.
    static void setZone(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

  private:
    std::optional<std::string> saved_;
};

struct NameCase {
    const char* zone;
    std::time_t when;
    const char* expected;
};

TEST_F(TimeZoneTest, ReportNameCarriesLocalTimeInBasicIsoForm) {
    // POSIX zone strings count hours west of UTC, so CET-1 is one hour ahead and EST5 five behind:
    // 14:05:09 in UTC becomes 15:05:09 and 09:05:09.
    const NameCase cases[] = {
        {"UTC0", 1772546709, "BremCrashReport-20260303T140509.dmp"},
        {"CET-1", 1772546709, "BremCrashReport-20260303T150509.dmp"},
        {"EST5", 1772546709, "BremCrashReport-20260303T090509.dmp"},
        {"UTC0", 1798761599, "BremCrashReport-20261231T235959.dmp"},
        {"CET-1", 1798761599, "BremCrashReport-20270101T005959.dmp"},  // next day locally
    };
    for (const auto& c : cases) {
        setZone(c.zone);
        EXPECT_EQ(Common::crashReportFileName(c.when), c.expected) << c.zone << ' ' << c.when;
    }
}

class CrashReportTest : public ::testing::Test {
  protected:
    // Neither directory level is created here, so a test that doesn't create them itself relies on
    // writeCrashReport to do so.
    void SetUp() override { directory_ = CommonTests::testHome() / "reports" / "nested"; }
    void TearDown() override { fs::remove_all(CommonTests::testHome() / "reports"); }

    fs::path directory_;
};

TEST_F(CrashReportTest, DescribesFaultThreadsStackAndMemoryMap) {
    const Common::FaultRecord fault = recordTestFault("Test fault");
    const fs::path file = directory_ / "report.dmp";
    ASSERT_TRUE(Common::writeCrashReport(file, fault));

    const std::string report = readFile(file);
    const std::string tid = std::to_string(::gettid());
    EXPECT_NE(report.find("Fault: Test fault\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Faulting thread: " + tid + " "), std::string::npos) << report;
    EXPECT_NE(report.find("Process: " + std::to_string(::getpid()) + " "), std::string::npos);

    const auto stack = report.find("Stack trace of the faulting thread:\n");
    const auto threads = report.find("Threads (* faulting):\n");
    const auto map = report.find("Memory map:\n");
    ASSERT_NE(stack, std::string::npos);
    ASSERT_NE(threads, std::string::npos);
    ASSERT_NE(map, std::string::npos);
    // The order matters for the substr calls below: each section's length is the next heading's
    // offset minus its own, which would wrap around if the headings were swapped.
    ASSERT_LT(stack, threads);
    ASSERT_LT(threads, map);
    const std::string stackPart = report.substr(stack, threads - stack);
    EXPECT_NE(stackPart.find("recordTestFault(char const*)"), std::string::npos) << stackPart;
    EXPECT_NE(stackPart.find("#0 "), std::string::npos) << stackPart;
    const std::string threadPart = report.substr(threads, map - threads);
    EXPECT_NE(threadPart.find("* " + tid + " "), std::string::npos) << threadPart;
    EXPECT_NE(report.find("[stack]", map), std::string::npos);
}

TEST_F(CrashReportTest, ReplacesAnEarlierReportOfTheSameName) {
    const fs::path file = directory_ / "report.dmp";
    fs::create_directories(directory_);
    // One mebibyte of filler is meant to be longer than the new report, so overwriting without
    // truncation would leave a tail of it behind.
    std::ofstream(file) << std::string(1 << 20, 'x');

    ASSERT_TRUE(Common::writeCrashReport(file, recordTestFault("Second fault")));
    const std::string report = readFile(file);
    EXPECT_TRUE(report.starts_with("Brem crash report\n")) << report.substr(0, 80);
    // Looks for 101 x's in a row, since a single x may well occur in a genuine report.
    EXPECT_EQ(report.find('x' + std::string(100, 'x')), std::string::npos);
}

TEST_F(CrashReportTest, FailsWhenTheFileCannotBeCreated) {
    fs::create_directories(directory_);
    // A regular file stands where a parent directory is needed, so creation fails whatever the
    // user's permissions are.
    const fs::path blocker = directory_ / "not-a-directory";
    std::ofstream(blocker) << "file";
    EXPECT_FALSE(Common::writeCrashReport(blocker / "report.dmp", recordTestFault("fault")));
}

}  // namespace
