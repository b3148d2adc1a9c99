/*
 * Writes a plain-text report about a fault: the basic facts, the faulting thread's stack, the
 * thread list and the memory map. writeCrashReport opens the file and hands the descriptor to a
 * ReportFile, which the section writers share. The stack addresses arrive ready in the FaultRecord
 * and are only turned into names here. Output goes to the descriptor piece by piece, so what was
 * written before a second failure stays in the file. A /proc source that cannot be opened leaves a
 * note or "?" and the report goes on.
 */
#include "crash/CrashReport.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/core/demangle.hpp>
#include <boost/stacktrace/frame.hpp>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "Version.hpp"

namespace Common {

namespace {

// Formats into a fixed buffer and writes straight to the file descriptor: the report is written
// while the process is in a bad state, so it avoids streams and keeps allocation to a minimum.
class ReportFile {
  public:
    explicit ReportFile(int fd) : fd_(fd) {}
    // The destructor closes the descriptor, so a copy would close it a second time, perhaps after
    // its number was given to another file.
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    ~ReportFile() { ::close(fd_); }

    // The attribute counts the hidden this pointer as argument 1, which makes the format number 2
    // and the values start at 3.
    [[gnu::format(printf, 2, 3)]] void print(const char* format, ...) {
        char buffer[2048];
        va_list args;
        va_start(args, format);
        const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        // vsnprintf returns the length the whole text would have had. For 3000 characters that is
        // 3000 while the buffer holds 2047 and the terminator, so the minimum cuts the text and
        // keeps the write inside the buffer. A negative result is a formatting error and writes
        // nothing.
        if (length > 0) write(buffer, std::min<std::size_t>(length, sizeof buffer - 1));
    }

    void write(const char* data, std::size_t size) {
        // A single call may take only part of the data, so the loop advances by what was written.
        // An interrupted call is repeated; after other errors the rest is dropped.
        while (size > 0) {
            const ssize_t written = ::write(fd_, data, size);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }

    // Copies a whole file, such as one of /proc, into the report.
    void copyFrom(const char* path) {
        const int in = ::open(path, O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            print("(cannot read %s: %s)\n", path, std::strerror(errno));
            return;
        }
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(in, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            write(buffer, static_cast<std::size_t>(got));
        }
        ::close(in);
    }

  private:
    int fd_;
};

// The name the thread gave itself (/proc/self/task/<tid>/comm), without the line end.
std::string threadName(pid_t threadId) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", static_cast<int>(threadId));
    char name[64] = {};
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "?";
    const ssize_t got = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    if (got <= 0) return "?";
    name[got] = '\0';
    // strcspn gives the index of the first line feed, or the text's length when there is none;
    // then this merely overwrites the terminator.
    name[std::strcspn(name, "\n")] = '\0';
    return name;
}

// One frame as "#n address function at file:line (module+offset)". Names and source positions
// come from the debug information where there is some, else from the dynamic symbol table; the
// module offset is what addr2line needs for a position-independent module.
void writeFrame(ReportFile& report, int index, void* address) {
    const boost::stacktrace::frame frame(address);
    std::string function = frame.name();
    Dl_info info{};
    const bool inModule = ::dladdr(address, &info) != 0;
    // dladdr knows only dynamic symbols and reports the nearest one below the address, so it
    // serves just as the fallback.
    if (function.empty() && inModule && info.dli_sname != nullptr) {
        function = boost::core::demangle(info.dli_sname);
    }
    report.print("#%-3d %p %s", index, address, function.empty() ? "??" : function.c_str());
    const std::size_t line = frame.source_line();
    if (line != 0) report.print(" at %s:%zu", frame.source_file().c_str(), line);
    if (inModule && info.dli_fname != nullptr) {
        // A module loaded at 0x7f0000000000 with a frame at 0x7f0000001234 gives +0x1234, which
        // stays the same when the next run loads the module elsewhere.
        const auto offset = reinterpret_cast<std::uintptr_t>(address) -
                            reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        report.print(" (%s+0x%zx)", info.dli_fname, static_cast<std::size_t>(offset));
    }
    report.print("\n");
}

void writeThreads(ReportFile& report, pid_t faultingThread) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        report.print("(cannot list /proc/self/task: %s)\n", std::strerror(errno));
        return;
    }
    while (const dirent* entry = ::readdir(tasks)) {
        // Skips "." and ".."; the remaining entries are named by thread number, which is what atoi
        // needs.
        if (entry->d_name[0] == '.') continue;
        const pid_t threadId = static_cast<pid_t>(std::atoi(entry->d_name));
        report.print("%c %d %s\n", threadId == faultingThread ? '*' : ' ',
                     static_cast<int>(threadId), threadName(threadId).c_str());
    }
    ::closedir(tasks);
}

}  // namespace

// Local time to the second: 14:07:09 ends the stamp in T140709. Calls within the same second yield
// the same name.
std::string crashReportFileName(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &local);
    return std::string("BremCrashReport-") + stamp + ".dmp";
}

bool writeCrashReport(const std::filesystem::path& file, const FaultRecord& fault) {
    // The error needs no check of its own: without the directory the open below fails and the
    // function returns false.
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ReportFile report(fd);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char time[64];
    std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S %z", &local);

    char executable[4096] = {};
    // readlink adds no terminator, hence the byte held back for it. If it fails, the zeroed buffer
    // prints as an empty path.
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length > 0) executable[length] = '\0';

    report.print("Brem crash report\n");
    report.print("Time: %s\n", time);
    report.print("Version: %s\n", kVersionText);
    report.print("Process: %d %s\n", static_cast<int>(::getpid()), executable);
    report.print("Fault: %s\n", fault.description);
    report.print("Faulting thread: %d %s\n", static_cast<int>(fault.threadId),
                 threadName(fault.threadId).c_str());

    report.print("\nStack trace of the faulting thread:\n");
    // Keeps the loop within kMaxFrames even if the record claims a larger count.
    const int frameCount = std::min(fault.frameCount, FaultRecord::kMaxFrames);
    for (int i = 0; i < frameCount; ++i) writeFrame(report, i, fault.frames[i]);
    if (frameCount == 0) report.print("(no frames)\n");

    report.print("\nThreads (* faulting):\n");
    writeThreads(report, fault.threadId);

    report.print("\nMemory map:\n");
    report.copyFrom("/proc/self/maps");
    return true;
}

}  // namespace Common
