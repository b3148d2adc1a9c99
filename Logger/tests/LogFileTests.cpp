#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Logger.hpp"
#include "TextPattern.hpp"

namespace {

namespace fs = std::filesystem;
using Logger::LogLevel;

constexpr std::uintmax_t kMiB = 1024 * 1024;
const std::string kStart = "+++ Start +++";
const std::string kStop = "--- Stop ---";
using LoggerTests::kLogFileName;
using LoggerTests::matchesPattern;
const std::string kLinePrefix(LoggerTests::kTimeOfDay);

std::vector<std::string> readLines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The records of a log file without its start and stop markers.
std::vector<std::string> recordLines(const fs::path& file) {
    auto lines = readLines(file);
    std::erase_if(lines, [](const std::string& l) { return l == kStart || l == kStop; });
    return lines;
}

// Runs the logger with HOME pointing at a fresh temporary directory. The global logger reads the
// log directory once, on the first record of the process, so each test needs a process of its
// own; ctest runs every test separately.
class LogFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static bool loggerUsed = false;
        if (std::exchange(loggerUsed, true)) {
            GTEST_SKIP() << "needs a fresh process: run it alone (ctest does)";
        }
        std::string pattern = (fs::temp_directory_path() / "logger-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        if (const char* home = std::getenv("HOME")) savedHome_ = home;
        ::setenv("HOME", home_.c_str(), 1);
    }

    void TearDown() override {
        if (home_.empty()) return;
        Logger::removeAllSinks();
        if (savedHome_) {
            ::setenv("HOME", savedHome_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    fs::path logDir() const { return home_ / ".Brem" / "logs"; }

    // The log files written by the logger, oldest first (their names carry the opening time).
    std::vector<fs::path> logFiles() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(logDir())) {
            if (entry.path().filename().string().starts_with("brem-")) files.push_back(entry);
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    // Lists every file name in the log directory.
    std::vector<std::string> allFileNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(logDir())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path home_;
    std::optional<std::string> savedHome_;
};

TEST_F(LogFileTest, WritesMarkersAndFormattedLineIntoNewLogDirectory) {
    ASSERT_FALSE(fs::exists(logDir()));
    const int line = __LINE__ + 1;
    ZLOG(LogLevel::Info) << "hello " << 42;
    Logger::removeAllSinks();

    const auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(matchesPattern(files[0].filename().string(), kLogFileName)) << files[0];
    const auto lines = readLines(files[0]);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], kStart);
    EXPECT_TRUE(matchesPattern(
        lines[1], kLinePrefix + "info] LogFileTests.cpp:" + std::to_string(line) + "> hello 42"))
        << lines[1];
    EXPECT_EQ(lines[2], kStop);
}

TEST_F(LogFileTest, WritesEachLevelWithItsText) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "fatal"}, {1, "error"}, {2, "warning"}, {3, "info"},
        {4, "debug"}, {5, "trace"}, {7, "fatal"},   {-1, "fatal"},
    };
    for (const auto& [value, text] : cases) {
        ZLOG(static_cast<LogLevel>(value)) << "value " << value;
    }
    Logger::removeAllSinks();

    const auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    const auto lines = recordLines(files[0]);
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [value, text] = cases[i];
        EXPECT_TRUE(matchesPattern(
            lines[i], kLinePrefix + text + "] LogFileTests.cpp:*> value " + std::to_string(value)))
            << lines[i];
    }
}

TEST_F(LogFileTest, ThresholdDropsLessSevereRecordsOnceSet) {
    ZLOG(LogLevel::Trace) << "trace before any threshold";

    const LogLevel levels[] = {LogLevel::Fatal, LogLevel::Error, LogLevel::Warning,
                               LogLevel::Info,  LogLevel::Debug, LogLevel::Trace};
    std::vector<std::string> expected = {"trace before any threshold"};
    for (LogLevel threshold : levels) {
        Logger::setLogLevel(threshold);
        for (LogLevel level : levels) {
            const std::string message = std::string("threshold ") +
                                        Logger::logLevelText(threshold) + " record " +
                                        Logger::logLevelText(level);
            ZLOG(level) << message;
            if (static_cast<int>(level) <= static_cast<int>(threshold)) {
                expected.push_back(message);
            }
        }
    }
    Logger::removeAllSinks();

    const auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    std::vector<std::string> written;
    for (const auto& line : recordLines(files[0]))
        written.push_back(line.substr(line.find("> ") + 2));
    EXPECT_EQ(written, expected);
}

TEST_F(LogFileTest, FlushInsideStatementEndsOneRecordAndStartsAnother) {
    ZLOG(LogLevel::Warning) << "first" << std::endl << "second";
    ZLOG(LogLevel::Info) << "last" << std::endl;
    Logger::removeAllSinks();

    const auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    const auto lines = recordLines(files[0]);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(matchesPattern(lines[0], kLinePrefix + "warning] *> first")) << lines[0];
    // The rest of the statement becomes a record of its own, without the prefix.
    EXPECT_TRUE(matchesPattern(lines[1], kLinePrefix + "warning] second")) << lines[1];
    EXPECT_TRUE(matchesPattern(lines[2], kLinePrefix + "info] *> last")) << lines[2];
    EXPECT_TRUE(matchesPattern(lines[3], kLinePrefix + "info] ")) << lines[3];
}

TEST_F(LogFileTest, RotatesPastOneMebibyteIntoNewFileWithMarkers) {
    const std::string payload(1000, 'x');
    constexpr int kRecords = 1200;  // about 1.2 MB of records
    for (int i = 0; i < kRecords; ++i) ZLOG(LogLevel::Info) << "record " << i << ' ' << payload;
    Logger::removeAllSinks();

    const auto files = logFiles();
    ASSERT_EQ(files.size(), 2u);
    const auto firstSize = fs::file_size(files[0]);
    EXPECT_LE(firstSize, kMiB + kStop.size() + 1);
    EXPECT_GT(firstSize, kMiB - 2 * (payload.size() + 64));

    int next = 0;
    for (const auto& file : files) {
        const auto lines = readLines(file);
        ASSERT_GE(lines.size(), 3u) << file;
        EXPECT_EQ(lines.front(), kStart) << file;
        EXPECT_EQ(lines.back(), kStop) << file;
        // Records continue in order from one file to the next, none lost or repeated.
        for (std::size_t i = 1; i + 1 < lines.size(); ++i, ++next) {
            EXPECT_NE(lines[i].find("> record " + std::to_string(next) + ' '), std::string::npos)
                << file << " line " << i;
        }
    }
    EXPECT_EQ(next, kRecords);
}

// Fills the log directory with earlier files of the given sizes, the first one oldest.
class LogCollectorTest : public LogFileTest {
  protected:
    void SetUp() override {
        LogFileTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The collector also deletes files while the drive has less than about 100 MiB free.
        if (fs::space(home_).available < 4 * 104960000ull) GTEST_SKIP() << "too little free space";
        fs::create_directories(logDir());
    }

    void addOldFiles(const std::vector<std::pair<std::string, std::uintmax_t>>& files) {
        const auto now = fs::file_time_type::clock::now();
        for (std::size_t i = 0; i < files.size(); ++i) {
            const fs::path path = logDir() / files[i].first;
            std::ofstream(path).put('x');
            fs::resize_file(path, files[i].second);  // sparse: the size counts, not the blocks
            fs::last_write_time(path, now - std::chrono::hours(24 * (files.size() - i)));
        }
    }
};

TEST_F(LogCollectorTest, DeletesOldestFilesOfAnyNameAboveSixteenMebibytes) {
    // 20 MiB in five files, the oldest one a crash report.
    addOldFiles({{"BremCrashReport-20260101T000000.dmp", 4 * kMiB},
                 {"brem-20260102-000000-000000.log", 4 * kMiB},
                 {"brem-20260103-000000-000000.log", 4 * kMiB},
                 {"notes.txt", 4 * kMiB},
                 {"brem-20260105-000000-000000.log", 4 * kMiB}});
    ZLOG(LogLevel::Info) << "new run";
    Logger::removeAllSinks();

    // The two oldest went; the new log file was kept.
    auto names = allFileNames();
    const std::vector<std::string> kept = {"brem-20260103-000000-000000.log",
                                           "brem-20260105-000000-000000.log", "notes.txt"};
    std::vector<std::string> others;
    std::set_difference(names.begin(), names.end(), kept.begin(), kept.end(),
                        std::back_inserter(others));
    EXPECT_EQ(names.size(), kept.size() + 1);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_TRUE(matchesPattern(others[0], kLogFileName)) << others[0];
}

TEST_F(LogCollectorTest, KeepsEverythingBelowSixteenMebibytes) {
    addOldFiles({{"BremCrashReport-20260101T000000.dmp", 4 * kMiB},
                 {"brem-20260102-000000-000000.log", 4 * kMiB},
                 {"notes.txt", 7 * kMiB}});
    ZLOG(LogLevel::Info) << "new run";
    Logger::removeAllSinks();

    EXPECT_EQ(allFileNames().size(), 4u);
}

TEST_F(LogFileTest, ConcurrentStatementsEachWriteOneWholeLine) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                ZLOG(LogLevel::Debug) << "thread " << t << " record " << i << " end";
            }
        });
    }
    for (auto& thread : threads) thread.join();
    Logger::removeAllSinks();

    const auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    std::map<int, int> nextPerThread;
    for (const auto& line : recordLines(files[0])) {
        ASSERT_TRUE(
            matchesPattern(line, kLinePrefix + "debug] LogFileTests.cpp:*> thread # record * end"))
            << line;
        int thread = -1, record = -1;
        std::istringstream(line.substr(line.find("> thread ") + 9)) >> thread;
        std::istringstream(line.substr(line.find(" record ") + 8)) >> record;
        EXPECT_EQ(record, nextPerThread[thread]++) << line;
    }
    ASSERT_EQ(nextPerThread.size(), static_cast<std::size_t>(kThreads));
    for (const auto& [thread, count] : nextPerThread) EXPECT_EQ(count, kPerThread) << thread;
}

}  // namespace
