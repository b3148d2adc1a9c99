#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "crash/SignalStack.hpp"

namespace {

// The sanitizer runtimes give every thread a signal stack of their own and map memory per
// thread: what a thread has before it asks, and the mapped memory, say nothing under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kRuntimeGivesStacks = true;
#else
constexpr bool kRuntimeGivesStacks = false;
#endif

// The calling thread's alternate signal stack, as the kernel knows it.
stack_t currentSignalStack() {
    stack_t current{};
    EXPECT_EQ(::sigaltstack(nullptr, &current), 0);
    return current;
}

// The process's mapped memory in kB ("VmSize" of /proc/self/status).
long mappedKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
    }
    ADD_FAILURE() << "no VmSize";
    return 0;
}

TEST(SignalStackTest, AThreadGetsAStackOfItsOwnOnceAndOnlyWhenItAsks) {
    stack_t before{}, first{}, second{}, other{};
    std::thread([&] {
        before = currentSignalStack();
        Common::installThreadSignalStack();
        first = currentSignalStack();
        Common::installThreadSignalStack();
        second = currentSignalStack();
    }).join();
    std::thread([&] { other = currentSignalStack(); }).join();

    if (!kRuntimeGivesStacks) {
        EXPECT_NE(before.ss_flags & SS_DISABLE, 0);
    }
    EXPECT_EQ(first.ss_flags, 0);
    ASSERT_NE(first.ss_sp, nullptr);
    const long minimum = ::sysconf(_SC_SIGSTKSZ);
    EXPECT_GE(first.ss_size, static_cast<std::size_t>(minimum > 0 ? minimum : MINSIGSTKSZ));
    EXPECT_GE(first.ss_size, 64u * 1024);
    // A second call keeps the stack it has.
    EXPECT_EQ(second.ss_sp, first.ss_sp);
    EXPECT_EQ(second.ss_size, first.ss_size);
    // A thread that did not ask has none.
    if (!kRuntimeGivesStacks) {
        EXPECT_NE(other.ss_flags & SS_DISABLE, 0);
    }
}

TEST(SignalStackTest, TheStackIsReleasedWhenItsThreadEnds) {
    if (kRuntimeGivesStacks) GTEST_SKIP() << "the sanitizer runtime maps memory per thread";
    constexpr int kThreads = 256;
    // One thread first, so that the thread stack the next ones reuse is already mapped.
    std::thread([] { Common::installThreadSignalStack(); }).join();
    const long before = mappedKilobytes();
    for (int i = 0; i < kThreads; ++i) {
        std::thread([] { Common::installThreadSignalStack(); }).join();
    }
    const long grown = mappedKilobytes() - before;
    // Kept stacks would have mapped kThreads * 64 kB more.
    EXPECT_LT(grown, kThreads * 64 / 4) << grown << " kB more mapped";
}

}  // namespace
