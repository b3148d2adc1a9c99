#pragma once

#include <boost/log/sources/global_logger_storage.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/trivial.hpp>

#include "Logger.hpp"

namespace Logger {

using BoostSeverity = boost::log::trivial::severity_level;

// The Boost.Log severity a record of `level` carries; values outside the enumeration are fatal.
BoostSeverity toBoostSeverity(LogLevel level);

// The process-wide logger behind every SeverityLogger. Its first use creates the rotating log
// file sink in logDirectory().
BOOST_LOG_GLOBAL_LOGGER(logger, boost::log::sources::severity_logger_mt<BoostSeverity>)

// The global logger, built on first use. Use this rather than logger::get(): it builds the logger
// under a function-local static, whose guard thread checkers understand, so the logging library's
// lazily created objects are visibly complete before any other thread uses them.
boost::log::sources::severity_logger_mt<BoostSeverity>& globalLogger();

// Creates the rotating file sink in logDirectory() and registers it with the logging core, as
// the global logger's first use does.
void addFileSink();

// Puts the logging back as a new process has it: every sink removed, no threshold, and the file
// sink created anew, in the logDirectory() of that moment, by the next record. For tests, which
// each need the logger of a fresh process; the service never calls it.
void restartLogging();

}  // namespace Logger
