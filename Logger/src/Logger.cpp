#include "Logger.hpp"

#include <atomic>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "GlobalLogger.hpp"
#include "RecordText.hpp"

namespace Logger {

namespace logging = boost::log;

namespace {

// Records are pushed under the shared side and sinks are removed under the exclusive side: a
// thread that still logs while the service ends never pushes a record into a sink that is being
// taken down (the file would lose its stop marker, or the record its sink mid-write).
std::shared_mutex& sinksMutex() {
    static std::shared_mutex mutex;
    return mutex;
}

// Set by restartLogging(): the next record creates the file sink first.
std::atomic<bool> fileSinkPending{false};

}  // namespace

BoostSeverity toBoostSeverity(LogLevel level) {
    switch (level) {
        case LogLevel::Fatal:
            return logging::trivial::fatal;
        case LogLevel::Error:
            return logging::trivial::error;
        case LogLevel::Warning:
            return logging::trivial::warning;
        case LogLevel::Info:
            return logging::trivial::info;
        case LogLevel::Debug:
            return logging::trivial::debug;
        case LogLevel::Trace:
            return logging::trivial::trace;
    }
    return logging::trivial::fatal;
}

const char* logLevelText(LogLevel level) {
    return logging::trivial::to_string(toBoostSeverity(level));
}

LogLevel logLevelFromName(const std::string& name) {
    if (name == "fatal") return LogLevel::Fatal;
    if (name == "error") return LogLevel::Error;
    if (name == "warning") return LogLevel::Warning;
    if (name == "info") return LogLevel::Info;
    if (name == "debug") return LogLevel::Debug;
    return LogLevel::Trace;
}

void setLogLevel(LogLevel level) {
    // A record without a severity fails the comparison and is dropped as well.
    logging::core::get()->set_filter(logging::trivial::severity >= toBoostSeverity(level));
}

void removeAllSinks() {
    std::unique_lock sinks(sinksMutex());
    logging::core::get()->remove_all_sinks();
}

void restartLogging() {
    // The first use of the global logger adds a sink of its own, which goes with the others.
    globalLogger();
    std::unique_lock sinks(sinksMutex());
    logging::core::get()->remove_all_sinks();
    logging::core::get()->reset_filter();
    logging::core::get()->set_logging_enabled(true);
    fileSinkPending = true;
}

void stopLogging() {
    std::unique_lock sinks(sinksMutex());
    logging::core::get()->remove_all_sinks();
    logging::core::get()->set_logging_enabled(false);
}

SeverityLoggerBuf::~SeverityLoggerBuf() {
    // A destructor must not throw: a record that cannot be written is lost.
    try {
        emit();
    } catch (...) {
    }
}

int SeverityLoggerBuf::sync() {
    emit();
    return 0;
}

void SeverityLoggerBuf::emit() {
    auto& lg = globalLogger();
    if (fileSinkPending) {
        std::unique_lock sinks(sinksMutex());
        if (fileSinkPending.exchange(false)) addFileSink();
    }
    std::shared_lock sinks(sinksMutex());
    if (logging::record rec =
            lg.open_record(logging::keywords::severity = toBoostSeverity(level_))) {
        // Whatever the statement quoted, the record stays one bounded line of the file.
        logging::record_ostream stream(rec);
        stream << recordText(view());
        stream.flush();
        lg.push_record(std::move(rec));
    }
    str(std::string());
}

SeverityLogger::SeverityLogger(LogLevel level) : std::ostream(nullptr), buf_(level) {
    rdbuf(&buf_);
}

// The buffer emits the last record when it is destroyed.
SeverityLogger::~SeverityLogger() = default;

}  // namespace Logger
