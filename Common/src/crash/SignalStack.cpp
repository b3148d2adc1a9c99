#include "crash/SignalStack.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace Common {

namespace {

// The stack of one thread: mapped on first use, handed back to the system when the thread ends
// (after the kernel was told to stop using it).
class ThreadSignalStack {
  public:
    ThreadSignalStack() {
        const long minimum = ::sysconf(_SC_SIGSTKSZ);
        size_ =
            std::max<std::size_t>(64 * 1024, minimum > 0 ? static_cast<std::size_t>(minimum) : 0);
        void* memory =
            ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return;
        stack_t alternate{};
        alternate.ss_sp = memory;
        alternate.ss_size = size_;
        if (::sigaltstack(&alternate, nullptr) != 0) {
            ::munmap(memory, size_);
            return;
        }
        memory_ = memory;
    }

    ~ThreadSignalStack() {
        if (memory_ == nullptr) return;
        stack_t current{};
        // Only a stack that is still ours and not in use is taken away.
        if (::sigaltstack(nullptr, &current) != 0 || current.ss_sp != memory_ ||
            (current.ss_flags & SS_ONSTACK) != 0) {
            return;
        }
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        if (::sigaltstack(&disable, nullptr) == 0) ::munmap(memory_, size_);
    }

    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

  private:
    void* memory_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace

void installThreadSignalStack() {
    thread_local ThreadSignalStack stack;
    static_cast<void>(stack);
}

}  // namespace Common
