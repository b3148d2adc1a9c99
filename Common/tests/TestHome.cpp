/*
 * Points HOME at a fresh temporary directory for the test run and finds crash reports in a
 * directory. A static initializer registers the environment with gtest, which calls SetUp before
 * the first test and TearDown after the last. The first testHome() call creates the directory;
 * later calls return the same path, so SetUp, the tests and TearDown agree on it.
 */
#include "TestHome.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace CommonTests {

namespace {

std::filesystem::path makeHome() {
    // mkdtemp overwrites the six X characters in place, so afterwards the string holds the real
    // path.
    std::string pattern = (std::filesystem::temp_directory_path() / "common-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
    return pattern;
}

class TemporaryHome : public ::testing::Environment {
  public:
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) saved_ = home;
        ::setenv("HOME", testHome().c_str(), 1);
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(testHome(), ignored);
    }

  private:
    // Empty when HOME was not set, which differs from set but empty.
    std::optional<std::string> saved_;
};

// Registered before main runs the tests; gtest owns and deletes it.
[[maybe_unused]] ::testing::Environment* const kTemporaryHome =
    ::testing::AddGlobalTestEnvironment(new TemporaryHome);

}  // namespace

const std::filesystem::path& testHome() {
    static const std::filesystem::path home = makeHome();
    return home;
}

std::filesystem::path testLogDirectory() {
    return testHome() / ".Brem" / "logs";
}

bool isCrashReportName(const std::string& name) {
    const std::string shape = "BremCrashReport-########T######.dmp";
    if (name.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool same = shape[i] == '#' ? std::isdigit(static_cast<unsigned char>(name[i])) != 0
                                          : shape[i] == name[i];
        if (!same) return false;
    }
    return true;
}

std::vector<std::filesystem::path> crashReports(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> reports;
    // A directory that cannot be opened gives an empty list instead of an exception.
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(directory, missing)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("BremCrashReport-")) reports.push_back(entry.path());
    }
    std::sort(reports.begin(), reports.end());
    return reports;
}

}  // namespace CommonTests
