#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace CommonTests {

// The temporary directory that HOME points at while this test binary runs, so that log files and
// crash reports stay out of the user's home. Removed when the tests end.
const std::filesystem::path& testHome();

// The log directory below testHome().
std::filesystem::path testLogDirectory();

// Whether `name` has the form "BremCrashReport-YYYYMMDDTHHMMSS.dmp".
bool isCrashReportName(const std::string& name);

// Files in `directory` whose names start "BremCrashReport-", sorted by name.
std::vector<std::filesystem::path> crashReports(const std::filesystem::path& directory);

}  // namespace CommonTests
