#pragma once

// The main of a benchmark whose code logs: as in the service, debug and above are written, to a
// log file in a temporary home that goes when the benchmarks are done.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "Logger.hpp"

namespace Bench {

// Runs the benchmarks the command line selects with HOME in a new folder named after `prefix`;
// `release` runs after them, before the log is closed (to release what the benchmarks shared).
inline int runWithTemporaryHome(int argc, char** argv, const std::string& prefix,
                                const std::function<void()>& release = {}) {
    std::string home = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(home.data()) == nullptr) return 1;
    ::setenv("HOME", home.c_str(), 1);
    Logger::setLogLevel(Logger::LogLevel::Debug);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (release) release();

    Logger::removeAllSinks();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}

}  // namespace Bench
