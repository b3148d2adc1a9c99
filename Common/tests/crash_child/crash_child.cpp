// Helper process for the crash report tests: installs the crash handlers the way the service does
// and then fails (or ends normally) as its argument says.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "crash/MiniDump.hpp"
#include "crash/SignalStack.hpp"

// Exported and not inlined, so that the report's stack trace can name them. The undefined
// behaviour checker would stop these faults before the hardware raises them.
extern "C++" {
[[gnu::noinline, gnu::no_sanitize("undefined")]] void crashChildDereferenceNull(
    volatile int* pointer) {
    *pointer = 42;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
// Recurses until the stack is exhausted.
[[gnu::noinline]] int crashChildRecurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return crashChildRecurse(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

[[gnu::noinline, gnu::no_sanitize("undefined")]] int crashChildDivide(const volatile int& divisor) {
    return 1000 / divisor;
}
}

namespace {

volatile int* nullPointer = nullptr;
volatile int zero = 0;

// Dereferences a null pointer when destroyed, if armed: it is constructed before and so destroyed
// after every object of default priority, the process's MiniDump included.
struct FaultAtExit {
    bool armed = false;
    ~FaultAtExit() {
        if (armed) crashChildDereferenceNull(nullPointer);
    }
};
__attribute__((init_priority(101))) FaultAtExit faultAtExit;

}  // namespace

int main(int argc, char** argv) {
    // Cores stay allowed but below the size of any core file, so that a crash writes none.
    const rlimit coreLimit{0, 1};
    ::setrlimit(RLIMIT_CORE, &coreLimit);

    Common::installUnhandledExceptionFilter();
    // A hang ends the child with SIGALRM rather than blocking the test.
    ::alarm(60);

    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "exit") return 0;
    if (mode == "null-pointer") crashChildDereferenceNull(nullPointer);
    if (mode == "null-pointer-on-thread") {
        std::thread worker([] {
            ::pthread_setname_np(::pthread_self(), "faulty-worker");
            std::printf("%d\n", static_cast<int>(::gettid()));
            std::fflush(stdout);
            crashChildDereferenceNull(nullPointer);
        });
        worker.join();
    }
    if (mode == "stack-overflow") return crashChildRecurse(0);
    if (mode == "stack-overflow-on-thread") {
        // A thread the service starts: it has a signal stack of its own.
        std::thread worker([] {
            Common::installThreadSignalStack();
            ::pthread_setname_np(::pthread_self(), "deep-worker");
            std::printf("%d\n", static_cast<int>(::gettid()));
            std::fflush(stdout);
            crashChildRecurse(0);
        });
        worker.join();
    }
    if (mode == "divide-by-zero") return crashChildDivide(zero);
    if (mode == "trap") __builtin_trap();
    if (mode == "bus-error") std::raise(SIGBUS);
    if (mode == "abort") std::abort();
    if (mode == "uncaught-exception") throw std::runtime_error("thrown by the crash child");
    if (mode == "fault-after-exit") {
        faultAtExit.armed = true;
        return 0;
    }
    if (mode == "core-limit") {
        rlimit limit{};
        ::getrlimit(RLIMIT_CORE, &limit);
        std::printf("%llu %llu\n", static_cast<unsigned long long>(limit.rlim_cur),
                    static_cast<unsigned long long>(limit.rlim_max));
        return 0;
    }
    std::fprintf(stderr, "unknown mode '%s'\n", mode.c_str());
    return 2;
}
