#include "crash/MiniDump.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <typeinfo>

#include "Logger.hpp"

namespace Common {

namespace {

// How long a faulting thread waits for the report before it ends the process anyway, in case the
// dump thread got stuck on a lock that the failing code held.
constexpr int kReportTimeoutMs = 30000;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Appends text and numbers to a fixed buffer without allocating, so that a signal handler can use
// it. Text that does not fit is cut off; the buffer stays NUL-terminated.
class FixedText {
  public:
    FixedText(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {
        buffer_[0] = '\0';
    }

    FixedText& operator<<(const char* text) {
        for (; text != nullptr && *text != '\0' && length_ + 1 < capacity_; ++text) {
            buffer_[length_++] = *text;
        }
        buffer_[length_] = '\0';
        return *this;
    }

    FixedText& operator<<(long long value) {
        char digits[24];
        char* end = digits + sizeof digits;
        char* p = end;
        *--p = '\0';
        const bool negative = value < 0;
        auto magnitude = negative ? 0ull - static_cast<unsigned long long>(value)
                                  : static_cast<unsigned long long>(value);
        do {
            *--p = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative) *--p = '-';
        return *this << p;
    }

    FixedText& hex(std::uintptr_t value) {
        char digits[2 + 2 * sizeof value + 1];
        char* p = digits + sizeof digits;
        *--p = '\0';
        do {
            *--p = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        *--p = 'x';
        *--p = '0';
        return *this << p;
    }

  private:
    char* buffer_;
    std::size_t capacity_;
    std::size_t length_ = 0;
};

const char* signalName(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

}  // namespace

MiniDump::MiniDump() {
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0 || ::pipe2(donePipe_, O_CLOEXEC) != 0) {
        state_ = kEnded;  // without a way to wake a dump thread, faults end the process directly
        return;
    }
    dumpThread_ = std::thread([this] { dumpLoop(); });
}

MiniDump::~MiniDump() {
    int expected = kWaiting;
    if (state_.compare_exchange_strong(expected, kEnded)) {
        const char stop = 'S';
        while (::write(wakePipe_[1], &stop, 1) < 0 && errno == EINTR) {
        }
    }
    // Otherwise a fault has claimed the dump thread, which ends once its report is written.
    if (dumpThread_.joinable()) dumpThread_.join();
    for (int fd : {wakePipe_[0], wakePipe_[1], donePipe_[0], donePipe_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

bool MiniDump::writeDump(const FaultRecord& fault) noexcept {
    if (::gettid() == dumpThreadId_.load()) return false;  // the report itself failed
    int expected = kWaiting;
    if (!state_.compare_exchange_strong(expected, kClaimed)) {
        // Another thread's fault is being reported: the process ends with that report, so wait
        // for it rather than ending the process half-way through it.
        while (state_.load() == kClaimed) {
            const timespec pause{0, 10'000'000};
            ::nanosleep(&pause, nullptr);
        }
        return false;
    }
    fault_ = fault;
    faultStored_.store(true, std::memory_order_release);
    const char command = 'F';
    while (::write(wakePipe_[1], &command, 1) < 0 && errno == EINTR) {
    }
    waitForReport();
    return true;
}

void MiniDump::waitForReport() noexcept {
    pollfd done{donePipe_[0], POLLIN, 0};
    while (::poll(&done, 1, kReportTimeoutMs) < 0 && errno == EINTR) {
    }
}

void MiniDump::dumpLoop() {
    ::pthread_setname_np(::pthread_self(), "crash-dump");
    dumpThreadId_.store(::gettid());
    char command = 0;
    while (::read(wakePipe_[0], &command, 1) < 0 && errno == EINTR) {
    }
    if (command != 'F' || !faultStored_.load(std::memory_order_acquire)) return;  // destroyed
    try {
        writeCrashReport(Logger::logFilePath(crashReportFileName(std::time(nullptr))), fault_);
    } catch (...) {
        // Nothing can be reported about a failing report; the process ends all the same.
    }
    state_.store(kEnded);
    const char done = 'D';
    while (::write(donePipe_[1], &done, 1) < 0 && errno == EINTR) {
    }
}

namespace {

// Set once static destruction has begun to end the process's instance. Trivially destructible, so
// the signal handlers can still read it after that instance is gone.
std::atomic<bool> gProcessDumpEnded{false};

// The process's one instance; its dump thread starts before main.
class ProcessMiniDump final : public MiniDump {
  public:
    ~ProcessMiniDump() override { gProcessDumpEnded.store(true); }
};
ProcessMiniDump gMiniDump;

// Hands a fault to the process's instance while it exists.
bool reportFault(const FaultRecord& fault) noexcept {
    return !gProcessDumpEnded.load() && gMiniDump.writeDump(fault);
}

// Lets the process end the way the signal ends it without a handler (with a core file where the
// system writes one). The signal stays blocked until the handler returns, so it is delivered
// then; a fault re-executes its instruction and ends the process in any case.
void endWithDefaultAction(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
    const int savedErrno = errno;
    FaultRecord fault;
    fault.frameCount = ::backtrace(fault.frames, FaultRecord::kMaxFrames);
    fault.threadId = ::gettid();
    FixedText text(fault.description, sizeof fault.description);
    text << "Signal " << static_cast<long long>(signal) << " (" << signalName(signal) << "), code "
         << static_cast<long long>(info->si_code);
    if (signal != SIGABRT) text << ", address ";
    if (signal != SIGABRT) text.hex(reinterpret_cast<std::uintptr_t>(info->si_addr));

    reportFault(fault);
    endWithDefaultAction(signal);
    errno = savedErrno;
}

// Describes the exception that is being handled, if any: its type and, for a standard exception,
// its message.
void describeCurrentException(FixedText& text) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
        text << "std::terminate called without an active exception";
        return;
    }
    int status = -1;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    text << "Unhandled exception of type " << (status == 0 ? demangled : type->name());
    std::free(demangled);
    try {
        std::rethrow_exception(std::current_exception());
    } catch (const std::exception& error) {
        text << ": " << error.what();
    } catch (...) {
    }
}

[[noreturn]] void onTerminate() {
    FaultRecord fault;
    fault.frameCount = ::backtrace(fault.frames, FaultRecord::kMaxFrames);
    fault.threadId = ::gettid();
    FixedText text(fault.description, sizeof fault.description);
    describeCurrentException(text);

    reportFault(fault);
    // The report is written: abort must not ask for another one.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGABRT, &action, nullptr);
    std::abort();
}

// Lets the kernel write a full core file as well, as far as the hard limit allows.
void raiseCoreLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_max == 0) return;
    if (limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_CORE, &limit);
}

// A stack overflow leaves no stack for the handler, so the calling thread gets a stack of its own
// for signal handlers.
void installAlternateStack() {
    static constexpr std::size_t kSize = 64 * 1024;
    alignas(16) static char stack[kSize];
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = kSize;
    ::sigaltstack(&alternate, nullptr);
}

}  // namespace

void installUnhandledExceptionFilter() {
    // backtrace() loads the unwinder on its first call, which allocates; do that now rather than
    // in a signal handler.
    void* warmUp[1];
    ::backtrace(warmUp, 1);

    raiseCoreLimit();
    installAlternateStack();

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // A second fatal signal on the same thread while its handler runs ends the process at once.
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) sigaddset(&action.sa_mask, signal);
    for (int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);

    std::set_terminate(onTerminate);
}

}  // namespace Common
