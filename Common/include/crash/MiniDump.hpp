#pragma once

#include <sys/types.h>

#include <atomic>
#include <thread>

#include "crash/CrashReport.hpp"

namespace Common {

// Writes a crash report into the log directory when the process fails. The process has one
// instance, created during static initialisation; its own thread sleeps until a faulting thread
// hands it a fault and then writes the report, so that the faulting thread does nothing but record
// the fault and wait. At most one report is written; destroying the object ends the thread.
class MiniDump {
  public:
    MiniDump();
    virtual ~MiniDump();
    MiniDump(const MiniDump&) = delete;
    MiniDump& operator=(const MiniDump&) = delete;

    // Called on the faulting thread, also from a signal handler: hands `fault` to the dump thread
    // and waits until the report is written. Returns false without waiting when no report can be
    // written any more: one has been written already, the dump thread has ended, or the caller is
    // the dump thread itself. A call made while another fault is being reported waits until that
    // report is done and then returns false.
    bool writeDump(const FaultRecord& fault) noexcept;

  private:
    enum State : int { kWaiting, kClaimed, kEnded };

    void dumpLoop();
    void waitForReport() noexcept;

    std::atomic<int> state_{kWaiting};
    std::atomic<pid_t> dumpThreadId_{0};
    std::atomic<bool> faultStored_{false};
    FaultRecord fault_;
    // The faulting thread wakes the dump thread through the first pipe; the dump thread answers
    // through the second one when the report is written. Pipes, unlike mutexes and condition
    // variables, may be used from a signal handler.
    int wakePipe_[2] = {-1, -1};
    int donePipe_[2] = {-1, -1};
    std::thread dumpThread_;
};

// Installs the process's handlers for failures that nothing else handles: the fatal signals
// SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT (on an alternate stack for the calling thread, so
// that its stack overflow is reported as well) and std::terminate for exceptions that nothing
// catches. Each writes a crash report and then ends the process the signal's usual way. Also
// raises the soft core file limit to the hard limit. The process entry calls it once, on the main
// thread, before anything else; other threads have no alternate stack, so a stack overflow on one
// of them ends the process without a report.
void installUnhandledExceptionFilter();

}  // namespace Common
