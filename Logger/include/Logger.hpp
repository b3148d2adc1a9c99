#pragma once

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace Logger {

// The program's own level numbering; a value outside the enumerators is logged as fatal.
enum class LogLevel : int { Fatal = 0, Error = 1, Warning = 2, Info = 3, Debug = 4, Trace = 5 };

// A string buffer that turns what was collected into one log record on every sync
// (stream flush) and once more when it is destroyed. The record carries the text escaped and
// capped as recordText (RecordText.hpp) describes, so it stays one line of the log file.
class SeverityLoggerBuf : public std::stringbuf {
  public:
    explicit SeverityLoggerBuf(LogLevel level) : level_(level) {}
    ~SeverityLoggerBuf() override;
    SeverityLoggerBuf(const SeverityLoggerBuf&) = delete;
    SeverityLoggerBuf& operator=(const SeverityLoggerBuf&) = delete;

    LogLevel level() const { return level_; }

  protected:
    int sync() override;

  private:
    void emit();
    LogLevel level_;
};

// A short-lived output stream tagged with a level; see ZLOG below for the usual way to use it.
class SeverityLogger : public std::ostream {
  public:
    explicit SeverityLogger(LogLevel level);
    ~SeverityLogger() override;
    SeverityLogger(const SeverityLogger&) = delete;
    SeverityLogger& operator=(const SeverityLogger&) = delete;

  private:
    SeverityLoggerBuf buf_;
};

// Only records at `level` or more severe pass from now on.
void setLogLevel(LogLevel level);
// "fatal", "error", "warning", "info", "debug"; any other text gives Trace.
LogLevel logLevelFromName(const std::string& name);
// Text written into the file for a level ("fatal" for values outside the enumeration).
const char* logLevelText(LogLevel level);
// <home>/.Brem/logs, where <home> is HOME, USERPROFILE, HOMEDRIVE+HOMEPATH or ".".
std::filesystem::path logDirectory();
std::filesystem::path logFilePath(const std::string& name);
// Removes every sink from the logging core, closing the current file with its stop marker.
void removeAllSinks();
// Removes every sink and drops all further records: without a sink the logging library would
// print them on the console.
void stopLogging();

// The text after the last '/' or '\\' of a source path.
constexpr const char* sourceBaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}

}  // namespace Logger

// Every log statement of the program: ZLOG(Logger::LogLevel::Info) << "message";
// writes "<file base name>:<line>> message" as one record of that level.
#define ZLOG(level) \
    ::Logger::SeverityLogger(level) << ::Logger::sourceBaseName(__FILE__) << ':' << __LINE__ << "> "
