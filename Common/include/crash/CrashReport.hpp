#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>

namespace Common {

// What a faulting thread records about its fault. Fixed-size, so that a signal handler can fill it
// without allocating.
struct FaultRecord {
    static constexpr int kMaxFrames = 128;
    static constexpr std::size_t kMaxDescription = 512;

    char description[kMaxDescription] = {};  // NUL-terminated, e.g. "Signal 11 (SIGSEGV) ..."
    pid_t threadId = 0;                      // kernel thread id of the faulting thread
    int frameCount = 0;
    void* frames[kMaxFrames] = {};  // return addresses from backtrace(), innermost first
};

// "BremCrashReport-" + the local time of `when` as YYYYMMDDTHHMMSS + ".dmp".
std::string crashReportFileName(std::time_t when);

// Writes the report of `fault` into `file`, replacing a file of that name and creating its
// directory when missing: the fault, the faulting thread, its symbolised stack trace, the threads
// of the process and the memory map. Returns false when the file cannot be created.
bool writeCrashReport(const std::filesystem::path& file, const FaultRecord& fault);

}  // namespace Common
