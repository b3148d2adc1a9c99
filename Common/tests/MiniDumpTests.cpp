/*
 * Tests crash dumping at two levels. MiniDumpTest calls writeDump inside the test process and
 * looks in the shared test log directory, while CrashChildTest starts a helper program that really
 * crashes, because a fatal signal would end the test run. For the helper, run prepares a private
 * home, waits for the process to end and collects its status, output and reports in a ChildRun.
 * The parameterized test then compares that result with one CrashCase per kind of fault.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestFault.hpp"
#include "TestHome.hpp"
#include "crash/MiniDump.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using CommonTests::crashReports;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Lets the child tests skip a fault that the sanitizer handled; in a plain build a missing report
// stays a failure.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A MiniDump of the test's own, reporting into the test binary's temporary log directory.
class MiniDumpTest : public ::testing::Test {
  protected:
    // Clearing beforehand too keeps reports left by other tests in the same directory out of the
    // exact counts below.
    void SetUp() override { removeReports(); }
    void TearDown() override { removeReports(); }

    static void removeReports() {
        for (const auto& report : crashReports(CommonTests::testLogDirectory())) fs::remove(report);
    }
};

TEST_F(MiniDumpTest, WritesOneReportForTheFirstFaultOnly) {
    Common::MiniDump dump;
    EXPECT_TRUE(dump.writeDump(recordTestFault("First fault")));
    // The dump thread has ended with the first report.
    EXPECT_FALSE(dump.writeDump(recordTestFault("Second fault")));

    const auto reports = crashReports(CommonTests::testLogDirectory());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(CommonTests::isCrashReportName(reports[0].filename().string())) << reports[0];
    const std::string report = readFile(reports[0]);
    EXPECT_NE(report.find("Fault: First fault\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("Second fault"), std::string::npos);
    EXPECT_NE(report.find("recordTestFault"), std::string::npos) << report;
}

TEST_F(MiniDumpTest, ReportsTheFaultingThreadWhenAnotherThreadFails) {
    Common::MiniDump dump;
    // Both variables are written by the worker and read after join, which orders the accesses
    // without a lock.
    pid_t faultingThread = 0;
    bool written = false;
    // The thread name has 14 characters; Linux accepts at most 15 and would reject a longer one,
    // leaving the old name in the report.
    std::thread worker([&] {
        ::pthread_setname_np(::pthread_self(), "failing-worker");
        faultingThread = ::gettid();
        written = dump.writeDump(recordTestFault("Worker fault"));
    });
    worker.join();
    ASSERT_TRUE(written);

    const auto reports = crashReports(CommonTests::testLogDirectory());
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = readFile(reports[0]);
    const std::string tid = std::to_string(faultingThread);
    EXPECT_NE(report.find("Faulting thread: " + tid + " failing-worker\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("* " + tid + " failing-worker\n"), std::string::npos) << report;
    // The waiting test thread must be listed as well, not just the one that failed.
    EXPECT_NE(report.find(std::to_string(::gettid()) + ' '), std::string::npos) << report;
}

TEST_F(MiniDumpTest, DestructionWithoutFaultWritesNothing) {
    { Common::MiniDump dump; }
    EXPECT_TRUE(crashReports(CommonTests::testLogDirectory()).empty());
}

// How the crash helper process ended and what it left behind.
struct ChildRun {
    // Raw status from waitpid, to be read with the WIF macros; an exit code or a signal number has
    // to be extracted from it.
    int status = 0;
    pid_t pid = 0;
    std::vector<fs::path> reports;
    std::string output;  // standard output
    std::string errors;  // standard error
};

// Runs the crash helper with `mode` in a fresh home directory of its own, which is also its
// working directory.
class CrashChildTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "crash-child-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern then holds the real path. home_ is set
        // after success only, and TearDown relies on an empty home_ to mean there is nothing to
        // delete.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        if (!home_.empty()) fs::remove_all(home_, ignored);
    }

    ChildRun run(const std::string& mode) {
        std::vector<std::string> variables;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            // The inherited HOME is dropped before the new one is added, since with two entries it
            // would be unclear which one the child sees.
            if (!std::string_view(*variable).starts_with("HOME=")) variables.push_back(*variable);
        }
        variables.push_back("HOME=" + home_.string());
        // These pointers refer into the strings of variables, so that vector must be complete
        // before this loop and stay unchanged until the spawn. The closing null marks the end of
        // the list.
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);

        const std::string outputFile = (home_ / "stdout.txt").string();
        const std::string errorFile = (home_ / "stderr.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // File actions run in the child in the order they were added and don't affect the test's
        // own working directory. Files the child writes under relative names land in its home and
        // go away with it.
        posix_spawn_file_actions_addchdir_np(&actions, home_.c_str());
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string program = ZELTO_CRASH_CHILD;
        std::string argument = mode;
        char* argv[] = {program.data(), argument.data(), nullptr};

        ChildRun result;
        // posix_spawn returns the error number itself rather than setting errno. After a failure
        // there is no child to wait for, so the result goes back with its defaults.
        const int error =
            ::posix_spawn(&result.pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(error, 0) << program;
        if (error != 0) return result;
        // A signal arriving in the test process can interrupt the wait; retrying avoids reading
        // the output before the child has ended.
        while (::waitpid(result.pid, &result.status, 0) < 0 && errno == EINTR) {
        }
        result.reports = crashReports(home_ / ".Brem" / "logs");
        result.output = readFile(outputFile);
        result.errors = readFile(errorFile);
        return result;
    }

    // Under a sanitizer the sanitizer may take the fault itself and end the process its own way.
    static bool sanitizerTookOver(const ChildRun& run) {
        // Requires a missing report as well as the sanitizer's message, so a run that did produce
        // a report is still checked in full.
        return kSanitized && run.reports.empty() &&
               (run.errors.find("Sanitizer") != std::string::npos ||
                run.errors.find("runtime error") != std::string::npos);
    }

    fs::path home_;
};

struct CrashCase {
    const char* mode;
    int signal;
    // Decides where the expected thread id comes from: the child's process id, or the first line
    // of its output.
    bool onMainThread;
    std::vector<std::string> expectedTexts;
};

// GoogleTest finds this by argument-dependent lookup and prints the mode in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const CrashCase& c, std::ostream* out) {
    *out << c.mode;
}

class CrashReportOfChildTest : public CrashChildTest,
                               public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashReportOfChildTest, LeavesExactlyOneReportAndEndsWithTheSignal) {
    const CrashCase& c = GetParam();
    const ChildRun child = run(c.mode);
    if (sanitizerTookOver(child)) GTEST_SKIP() << "the sanitizer handled it: " << child.errors;

    // WTERMSIG is meaningful only once WIFSIGNALED holds. Ending by the signal itself shows that
    // handling the fault did not turn the crash into an ordinary exit.
    ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status << '\n' << child.errors;
    EXPECT_EQ(WTERMSIG(child.status), c.signal);
    ASSERT_EQ(child.reports.size(), 1u);
    EXPECT_TRUE(CommonTests::isCrashReportName(child.reports[0].filename().string()))
        << child.reports[0];

    const std::string report = readFile(child.reports[0]);
    for (const auto& text : c.expectedTexts) {
        EXPECT_NE(report.find(text), std::string::npos) << "missing '" << text << "' in\n"
                                                        << report;
    }
    // On Linux the main thread's id equals the process id. A worker's id is not known to the
    // parent, so the child prints it; with output "4711\n", the text before the line break,
    // "4711", is used.
    const std::string faultingThread = c.onMainThread
                                           ? std::to_string(child.pid)
                                           : child.output.substr(0, child.output.find('\n'));
    EXPECT_NE(report.find("Faulting thread: " + faultingThread + ' '), std::string::npos) << report;
    // The leading line break ties the star to the start of a line, so the match is the marked
    // entry in the thread list.
    EXPECT_NE(report.find("\n* " + faultingThread + ' '), std::string::npos) << report;
    const auto map = report.find("Memory map:\n");
    ASSERT_NE(map, std::string::npos);
    // The search starts at the memory map because the program's name can also appear earlier, as a
    // thread name for instance.
    EXPECT_NE(report.find("crash_child\n", map), std::string::npos) << report.substr(map);
}

// Each row gives the helper's mode, the signal that must end it, whether the main thread fails,
// and texts the report must contain. Signal numbers in the texts are Linux's: code 1 with SIGSEGV
// means that the address is not mapped, which fits the null pointer's 0x0. An uncaught exception
// ends in SIGABRT, but its report must name the exception's type and message instead of the
// signal.
INSTANTIATE_TEST_SUITE_P(
    FatalFaults, CrashReportOfChildTest,
    ::testing::Values(
        CrashCase{"null-pointer",
                  SIGSEGV,
                  true,
                  {"Fault: Signal 11 (SIGSEGV), code 1, address 0x0\n",
                   "Stack trace of the faulting thread:\n", "crashChildDereferenceNull", " main"}},
        CrashCase{"null-pointer-on-thread",
                  SIGSEGV,
                  false,
                  {"Signal 11 (SIGSEGV)", "crashChildDereferenceNull", " faulty-worker\n",
                   " crash_child\n"}},
        CrashCase{"stack-overflow", SIGSEGV, true, {"Signal 11 (SIGSEGV)", "crashChildRecurse"}},
        CrashCase{"stack-overflow-on-thread",
                  SIGSEGV,
                  false,
                  {"Signal 11 (SIGSEGV)", "crashChildRecurse", " deep-worker\n"}},
        CrashCase{"divide-by-zero", SIGFPE, true, {"Signal 8 (SIGFPE)", "crashChildDivide"}},
        CrashCase{"trap", SIGILL, true, {"Signal 4 (SIGILL)", " main"}},
        CrashCase{"bus-error", SIGBUS, true, {"Signal 7 (SIGBUS)", " main"}},
        CrashCase{"abort", SIGABRT, true, {"Signal 6 (SIGABRT)", " abort", " main"}},
        CrashCase{"uncaught-exception",
                  SIGABRT,
                  true,
                  {"Fault: Unhandled exception of type std::runtime_error: thrown by the crash "
                   "child\n",
                   " main"}}),
    [](const ::testing::TestParamInfo<CrashCase>& info) {
        // Test names may not contain hyphens, so "null-pointer" becomes "null_pointer". Modes must
        // stay distinct after this replacement, because duplicate names are rejected.
        std::string name = info.param.mode;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(CrashChildTest, NormalExitLeavesNoReport) {
    const ChildRun child = run("exit");
    ASSERT_TRUE(WIFEXITED(child.status)) << child.errors;
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    EXPECT_TRUE(child.reports.empty());
}

TEST_F(CrashChildTest, FaultAfterDumpThreadEndedStillEndsTheProcess) {
    // The fault comes from a destructor that runs after the MiniDump's.
    const ChildRun child = run("fault-after-exit");
    if (sanitizerTookOver(child)) GTEST_SKIP() << "the sanitizer handled it: " << child.errors;
    // With no dump thread left to write a report, the process must still die of the signal rather
    // than hang waiting for one.
    ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status << '\n' << child.errors;
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
    EXPECT_TRUE(child.reports.empty());
}

TEST_F(CrashChildTest, RaisesSoftCoreLimitToHardLimit) {
    // The helper lowers its limits to soft 0 and hard 1 byte before it installs the handlers.
    const ChildRun child = run("core-limit");
    ASSERT_TRUE(WIFEXITED(child.status)) << child.errors;
    unsigned long long soft = 0, hard = 0;
    // The child prints the soft limit first and then the hard one. If the soft limit were left
    // alone, this would read 0 against 1.
    std::istringstream(child.output) >> soft >> hard;
    EXPECT_EQ(soft, hard) << child.output;
}

}  // namespace
