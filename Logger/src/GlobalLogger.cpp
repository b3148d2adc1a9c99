#include "GlobalLogger.hpp"

#include <unistd.h>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/support/date_time.hpp>

#include <atomic>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <system_error>

namespace Logger {

namespace {

namespace logging = boost::log;
namespace expr = boost::log::expressions;
namespace keywords = boost::log::keywords;
namespace sinks = boost::log::sinks;

constexpr const char* kFileNamePattern = "brem-%Y%m%d-%H%M%S-%f.log";
constexpr std::uintmax_t kRotationSize = 1048576;    // 1 MiB per file
constexpr std::uintmax_t kMaxTotalSize = 16777216;   // 16 MiB for the whole directory
constexpr std::uintmax_t kMinFreeSpace = 104960000;  // keep a little over 100 MiB free
constexpr const char* kStartMarker = "+++ Start +++";
constexpr const char* kStopMarker = "--- Stop ---";

// Tells the operator on standard error, once per process, that there is no log file.
void reportLogFailure(const std::filesystem::path& directory, const std::string& reason) {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) return;
    std::cerr << "Cannot write the log in '" << directory.string() << "': " << reason
              << ". The service goes on without a log file." << std::endl;
}

}  // namespace

// Without a usable log directory the service still runs, and says so once on standard error.
void addFileSink() {
    const std::filesystem::path directory = logDirectory();
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (!error && ::access(directory.c_str(), W_OK | X_OK) != 0) {
        error = std::error_code(errno, std::generic_category());
    }
    if (error) {
        reportLogFailure(directory, error.message());
        return;
    }
    // A file that cannot be written later (disk full, directory removed) is reported the same
    // way instead of failing the code that logs.
    logging::core::get()->set_exception_handler([directory] {
        try {
            throw;
        } catch (const std::exception& e) {
            reportLogFailure(directory, e.what());
        } catch (...) {
            reportLogFailure(directory, "unknown failure");
        }
    });

    auto backend = boost::make_shared<sinks::text_file_backend>(
        keywords::file_name = (directory / kFileNamePattern).string(),
        keywords::rotation_size = kRotationSize, keywords::auto_flush = true);
    backend->set_open_handler([](std::ostream& file) { file << kStartMarker << '\n'; });
    backend->set_close_handler([](std::ostream& file) { file << kStopMarker << '\n'; });
    backend->set_file_collector(sinks::file::make_collector(
        keywords::target = directory.string(), keywords::max_size = kMaxTotalSize,
        keywords::min_free_space = kMinFreeSpace));
    // The collector counts and deletes only the files it knows: the log files it is handed at
    // rotation and the ones found here. Earlier runs' log files count towards the limits; the
    // scan takes only names that match the log file pattern, so that crash reports (which share
    // this directory) and anything else in it are never deleted.
    backend->scan_for_files(sinks::file::scan_matching);

    auto sink = boost::make_shared<sinks::synchronous_sink<sinks::text_file_backend>>(backend);
    sink->set_formatter(
        expr::stream << expr::format_date_time<boost::posix_time::ptime>("timestamp", "%H:%M:%S.%f")
                     << " [" << logging::trivial::severity << "] " << expr::smessage);
    logging::core::get()->add_sink(sink);
}

BOOST_LOG_GLOBAL_LOGGER_INIT(logger, logging::sources::severity_logger_mt<BoostSeverity>) {
    logging::sources::severity_logger_mt<BoostSeverity> lg;
    lg.add_attribute("timestamp", logging::attributes::local_clock());
    addFileSink();
    return lg;
}

logging::sources::severity_logger_mt<BoostSeverity>& globalLogger() {
    static logging::sources::severity_logger_mt<BoostSeverity>& instance = logger::get();
    return instance;
}

}  // namespace Logger
