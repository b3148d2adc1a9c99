/*
 * Exercises the logger through the files it leaves on disk. Each test logs into a temporary HOME,
 * calls removeAllSinks to close the log, and only then lists and reads the files, because the stop
 * marker and the last records are checked too. Times and source line numbers vary, so lines are
 * compared by pattern, while message texts are compared exactly where escaping, order or loss
 * matters. HOME and the logger's sinks are shared by the whole process, so the fixture sets them
 * up and puts HOME back around each test.
 */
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

#include "GlobalLogger.hpp"
#include "Logger.hpp"
#include "RecordText.hpp"
#include "TextPattern.hpp"

namespace {

namespace fs = std::filesystem;
using Logger::LogLevel;

constexpr std::uintmax_t kMiB = 1024 * 1024;
const std::string kStart = "+++ Start +++";
const std::string kStop = "--- Stop ---";
using LoggerTests::kLogFileName;
using LoggerTests::matchesPattern;
// A std::string rather than the string_view it comes from, so that the tests can append level and
// message to it with +.
const std::string kLinePrefix(LoggerTests::kTimeOfDay);

// getline drops the line feed, and a line feed at the end of the file adds no empty last line. A
// file that cannot be opened gives an empty list, which the size checks of the callers then
// report.
std::vector<std::string> readLines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The records of a log file without its start and stop markers.
std::vector<std::string> recordLines(const fs::path& file) {
    auto lines = readLines(file);
    // Only a line that equals a marker as a whole is dropped. A record whose message contains the
    // marker text still has its time prefix and stays.
    std::erase_if(lines, [](const std::string& l) { return l == kStart || l == kStop; });
    return lines;
}

// Runs the logger with HOME pointing at a fresh temporary directory. The logger reads the log
// directory when it creates its file sink, on the first record of a process; each test starts
// with the logging of a new process, so that the tests run alike in one process or each alone.
class LogFileTest : public ::testing::Test {
  protected:
    // mkdtemp replaces the X characters in place, so it needs a writable string. home_ is set only
    // after it succeeded, and an empty home_ tells TearDown that HOME was not changed.
    void SetUp() override {
        Logger::restartLogging();
        std::string pattern = (fs::temp_directory_path() / "logger-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        // Copied into a string before setenv runs, since the pointer from getenv need not stay
        // valid after the environment changes.
        if (const char* home = std::getenv("HOME")) savedHome_ = home;
        ::setenv("HOME", home_.c_str(), 1);
    }

    // Sinks go first, so that no log file is still in use when its directory is deleted. Most
    // tests have closed the log by then, but one that a failed ASSERT ended early may not have.
    void TearDown() override {
        if (home_.empty()) return;
        Logger::removeAllSinks();
        if (savedHome_) {
            ::setenv("HOME", savedHome_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        // With an error code remove_all reports a failed deletion instead of throwing, so a
        // leftover directory does not fail the test.
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    fs::path logDir() const { return home_ / ".Brem" / "logs"; }

    // The log files written by the logger, oldest first (their names carry the opening time).
    std::vector<fs::path> logFiles() const {
        // The iterator throws if the directory does not exist, so a test whose logger created
        // nothing fails here.
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(logDir())) {
            if (entry.path().filename().string().starts_with("brem-")) files.push_back(entry);
        }
        // Directory order is unspecified. Sorting by name gives the order of time because date,
        // time and microseconds have fixed widths and run from the largest unit to the smallest.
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
    // The ZLOG statement has to stay on the very next line: its line number is expected in the
    // record, and anything put between the two makes the test fail.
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

// The values 7 and -1 belong to no level and are expected to be written as fatal, not dropped.
// Comparing the counts first also keeps lines[i] within range in the loop below.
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

// A lower number is more severe, and a record passes if its level is not above the threshold.
// Fatal (0) lets one of the six levels through, Error (1) two, and so on up to Trace (5) with six:
// 21 records, and 22 with the one logged before any threshold is set.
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
    // None of the messages contains "> ", so the first one found is the end of the source
    // position, and what follows its two characters is the message.
    for (const auto& line : recordLines(files[0]))
        written.push_back(line.substr(line.find("> ") + 2));
    EXPECT_EQ(written, expected);
}

// Each std::endl ends a record at once, and the end of the statement ends another with whatever
// came after it, even nothing. So the first statement gives "first" and "second", the second gives
// "last" and an empty record: four lines in all.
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
    // The pattern ends right after the bracket and space, so it matches only a record with no text
    // at all.
    EXPECT_TRUE(matchesPattern(lines[3], kLinePrefix + "info] ")) << lines[3];
}

// Needed for escapes such as a backslash and an n, since the string constructor can repeat only a
// single character.
std::string repeated(const std::string& text, std::size_t times) {
    std::string result;
    for (std::size_t i = 0; i < times; ++i) result += text;
    return result;
}

struct MessageCase {
    const char* description;
    // A std::string and not a char pointer, because one message holds a NUL that would otherwise
    // end it early.
    std::string message;
    std::string written;  // what the file holds after "] "
};

// Text of any origin stays one record on one line, escaped and bounded, whatever it holds.
TEST_F(LogFileTest, MessagesAreEscapedAndCutIntoOneBoundedLine) {
    using namespace std::string_literals;
    // The cap limits the escaped text; the note on left-out bytes comes on top of it. With cap - 1
    // x's before "\nyz" one place is left, too few for the two-character escape, so 3 message
    // bytes are left out. With cap - 2 x's neither 3-byte euro sign fits, so 6 are. The case of
    // cap / 2 line feeds needs an even cap: with an odd one a place would remain for the first
    // letter of "tail".
    const std::size_t cap = Logger::kMaxRecordText;
    const std::string forged =
        "nosuch\n12:00:00.000000 [info] HttpServiceApp.cpp:1> HTTP Service stopped.\n" + kStop;
    const std::vector<MessageCase> cases = {
        {"ordinary text", "Run HTTP Service.", "Run HTTP Service."},
        {"line feed", "one\ntwo", "one\\ntwo"},
        {"one line feed at the end ends the line", "done\n", "done"},
        {"more line feeds at the end", "done\n\n", "done\\n"},
        {"carriage return and line feed", "one\r\ntwo\r", "one\\r\\ntwo\\r"},
        {"forged record and stop marker", forged,
         "nosuch\\n12:00:00.000000 [info] HttpServiceApp.cpp:1> HTTP Service stopped.\\n" + kStop},
        {"NUL", "a\0b"s, "a\\x00b"},
        {"tab, escape sequence, other C0 bytes and DEL", "\t\x1b[2J\x01\x1f\x7f",
         "\\t\\x1B[2J\\x01\\x1F\\x7F"},
        {"backslash is doubled", "C:\\Users\\n", "C:\\\\Users\\\\n"},
        {"valid UTF-8 kept", "Grüße, 10 €, 日本, \xF0\x9F\x94\x8A",
         "Grüße, 10 €, 日本, \xF0\x9F\x94\x8A"},
        {"lone continuation and invalid lead bytes", "a\x80z\xFF\xC0\xC1",
         "a\\x80z\\xFF\\xC0\\xC1"},
        {"bad continuation", "\xC3(", "\\xC3("},
        {"overlong slash", "\xC0\xAF \xE0\x80\xAF", "\\xC0\\xAF \\xE0\\x80\\xAF"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"sequence cut short by the end", "ok \xE2\x82", "ok \\xE2\\x82"},
        {"exactly the cap", std::string(cap, 'x'), std::string(cap, 'x')},
        {"over the cap", std::string(cap + 904, 'x'),
         std::string(cap, 'x') + "[...] <904 bytes left out>"},
        {"cut before an escape that does not fit whole", std::string(cap - 1, 'x') + "\nyz",
         std::string(cap - 1, 'x') + "[...] <3 bytes left out>"},
        {"cut before a UTF-8 sequence that does not fit whole", std::string(cap - 2, 'x') + "€€",
         std::string(cap - 2, 'x') + "[...] <6 bytes left out>"},
        {"escapes count towards the cap, the bytes left out are the message's",
         std::string(cap / 2, '\n') + "tail",
         repeated("\\n", cap / 2) + "[...] <4 bytes left out>"},
    };
    // SeverityLogger is used directly, without ZLOG, so no source position stands between the
    // level and the message, and all that follows "] " can be compared exactly.
    for (const auto& c : cases) Logger::SeverityLogger(LogLevel::Info) << c.message;
    Logger::removeAllSinks();

    const auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    const auto lines = recordLines(files[0]);
    // Equal counts show that no message was split over several lines: an unescaped line feed in
    // the forged message would add a line of its own.
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(matchesPattern(lines[i], kLinePrefix + "info] *")) << cases[i].description;
        EXPECT_EQ(lines[i].substr(lines[i].find("] ") + 2), cases[i].written)
            << cases[i].description;
    }
}

// Each record takes a little over 1000 bytes, so 1200 of them exceed one mebibyte but stay well
// below two, and exactly one rotation is expected.
TEST_F(LogFileTest, RotatesPastOneMebibyteIntoNewFileWithMarkers) {
    const std::string payload(1000, 'x');
    constexpr int kRecords = 1200;  // about 1.2 MB of records
    for (int i = 0; i < kRecords; ++i) ZLOG(LogLevel::Info) << "record " << i << ' ' << payload;
    Logger::removeAllSinks();

    const auto files = logFiles();
    ASSERT_EQ(files.size(), 2u);
    const auto firstSize = fs::file_size(files[0]);
    // The file may pass the limit only by the stop marker and its line feed, 12 + 1 bytes.
    EXPECT_LE(firstSize, kMiB + kStop.size() + 1);
    // Rotation must not come early either: at most two records' worth of space may remain unused,
    // with 64 bytes per record allowed for prefix and counter.
    EXPECT_GT(firstSize, kMiB - 2 * (payload.size() + 64));

    // Counts on across both files, so the second file has to start with the record after the last
    // one of the first.
    int next = 0;
    for (const auto& file : files) {
        const auto lines = readLines(file);
        ASSERT_GE(lines.size(), 3u) << file;
        EXPECT_EQ(lines.front(), kStart) << file;
        EXPECT_EQ(lines.back(), kStop) << file;
        // Records continue in order from one file to the next, none lost or repeated.
        for (std::size_t i = 1; i + 1 < lines.size(); ++i, ++next) {
            // The space after the number matters: without it, looking for record 1 would also
            // accept record 12.
            EXPECT_NE(lines[i].find("> record " + std::to_string(next) + ' '), std::string::npos)
                << file << " line " << i;
        }
    }
    EXPECT_EQ(next, kRecords);
}

struct CollectorCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // Files of earlier runs with their sizes, the first one oldest.
    std::vector<std::pair<std::string, std::uintmax_t>> oldFiles;
    // Bytes of records the run writes: past 1 MiB the file rotates during the run.
    std::size_t written;
    // The earlier files that the collector deletes.
    std::vector<std::string> deleted;
};

const std::string kCrashReport = "BremCrashReport-20260101T000000.dmp";

// Fills the log directory with earlier files, writes records and closes the log: the collector
// deletes the oldest log files while the log files add up to more than 16 MiB. Only log files
// count and go; crash reports and other files stay, however large and old.
class LogCollectorTest : public LogFileTest, public ::testing::WithParamInterface<CollectorCase> {
  protected:
    void SetUp() override {
        LogFileTest::SetUp();
        // An ASSERT that fails in the base SetUp returns only from that function, so the failure
        // has to be checked here before home_ is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // The collector also deletes files while the drive has less than about 100 MiB free.
        if (fs::space(home_).available < 4 * 104960000ull) GTEST_SKIP() << "too little free space";
        fs::create_directories(logDir());
    }

    // Ages follow the order of the list, one day apart: of seven files the first is dated seven
    // days back and the last one day. The time is set last because writing and resizing would
    // change it. The temporary stream closes the file before it is resized.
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

// The earlier files must be in place before the first record, which opens the new log. Every file
// left afterwards is either one of them or a new log; the earlier ones have to match the list
// without the deleted names, and the new ones are counted.
TEST_P(LogCollectorTest, DeletesOnlyTheOldestLogFilesAboveSixteenMebibytes) {
    const CollectorCase& c = GetParam();
    addOldFiles(c.oldFiles);
    const std::string payload(1000, 'x');
    ZLOG(LogLevel::Info) << "new run";
    // Counts payload bytes only, while the prefixes make the file larger. For 1.25 MiB the loop
    // writes 1311 records, enough for one rotation but not for two.
    for (std::size_t bytes = 0; bytes < c.written; bytes += payload.size()) {
        ZLOG(LogLevel::Info) << payload;
    }
    Logger::removeAllSinks();

    std::vector<std::string> expected;
    for (const auto& [name, size] : c.oldFiles) {
        if (std::find(c.deleted.begin(), c.deleted.end(), name) == c.deleted.end()) {
            expected.push_back(name);
        }
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> earlier;
    std::size_t newLogs = 0;
    for (const auto& name : allFileNames()) {
        const bool old = std::any_of(c.oldFiles.begin(), c.oldFiles.end(),
                                     [&name](const auto& file) { return file.first == name; });
        if (old) {
            earlier.push_back(name);
        } else {
            EXPECT_TRUE(matchesPattern(name, kLogFileName)) << name;
            ++newLogs;
        }
    }
    EXPECT_EQ(earlier, expected);
    EXPECT_EQ(newLogs, c.written > kMiB ? 2u : 1u);
}

// The new run's own log counts as well, which decides the second case: five logs of 4 MiB make 20,
// deleting one leaves 16 plus the new records, still above the limit, so a second one goes. In the
// last case 15 MiB of old logs and the more than 1.25 MiB written make over 16, and deleting one
// of 5 MiB is enough.
INSTANTIATE_TEST_SUITE_P(
    Retention, LogCollectorTest,
    ::testing::Values(
        CollectorCase{"KeepsEverythingBelowTheLimit",
                      {{kCrashReport, 4 * kMiB},
                       {"brem-20260102-000000-000000.log", 4 * kMiB},
                       {"notes.txt", 7 * kMiB}},
                      0,
                      {}},
        // 20 MiB of logs: the two oldest logs go, the older crash report stays.
        CollectorCase{"DeletesOldestLogsButNotTheCrashReport",
                      {{kCrashReport, 4 * kMiB},
                       {"brem-20260102-000000-000000.log", 4 * kMiB},
                       {"brem-20260103-000000-000000.log", 4 * kMiB},
                       {"notes.txt", 4 * kMiB},
                       {"brem-20260104-000000-000000.log", 4 * kMiB},
                       {"brem-20260105-000000-000000.log", 4 * kMiB},
                       {"brem-20260106-000000-000000.log", 4 * kMiB}},
                      0,
                      {"brem-20260102-000000-000000.log", "brem-20260103-000000-000000.log"}},
        // 23 MiB in the directory, but only 4 MiB of logs.
        CollectorCase{"CrashReportsAndOtherFilesDoNotCount",
                      {{kCrashReport, 12 * kMiB},
                       {"brem-20260102-000000-000000.log", 4 * kMiB},
                       {"notes.txt", 7 * kMiB}},
                      0,
                      {}},
        // The rotation during the run brings the logs past 16 MiB: the oldest log goes.
        CollectorCase{"RotationDuringTheRunSparesTheCrashReport",
                      {{kCrashReport, 4 * kMiB},
                       {"brem-20260102-000000-000000.log", 5 * kMiB},
                       {"brem-20260103-000000-000000.log", 5 * kMiB},
                       {"brem-20260104-000000-000000.log", 5 * kMiB}},
                      kMiB + kMiB / 4,
                      {"brem-20260102-000000-000000.log"}}),
    [](const ::testing::TestParamInfo<CollectorCase>& info) { return info.param.name; });

TEST_F(LogFileTest, ConcurrentStatementsEachWriteOneWholeLine) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, since the loop changes it while the threads already run.
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                ZLOG(LogLevel::Debug) << "thread " << t << " record " << i << " end";
            }
        });
    }
    // All threads must have finished before the sinks are removed, or late records would miss the
    // file.
    for (auto& thread : threads) thread.join();
    Logger::removeAllSinks();

    const auto files = logFiles();
    // The 1000 short records stay far below the size at which the file rotates.
    ASSERT_EQ(files.size(), 1u);
    std::map<int, int> nextPerThread;
    for (const auto& line : recordLines(files[0])) {
        ASSERT_TRUE(
            matchesPattern(line, kLinePrefix + "debug] LogFileTests.cpp:*> thread # record * end"))
            << line;
        int thread = -1, record = -1;
        // The offsets 9 and 8 are the lengths of the searched texts, so reading starts at the
        // first digit and stops at the space after the number.
        std::istringstream(line.substr(line.find("> thread ") + 9)) >> thread;
        std::istringstream(line.substr(line.find(" record ") + 8)) >> record;
        // A new map entry starts at 0, so each thread's records must count up from 0 without a gap
        // or repeat, however the threads interleave.
        EXPECT_EQ(record, nextPerThread[thread]++) << line;
    }
    // A thread that wrote nothing has no entry and would go unnoticed in the loop below.
    ASSERT_EQ(nextPerThread.size(), static_cast<std::size_t>(kThreads));
    for (const auto& [thread, count] : nextPerThread) EXPECT_EQ(count, kPerThread) << thread;
}

}  // namespace
