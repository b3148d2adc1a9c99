#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "Logger.hpp"

namespace {

// Points HOME at a temporary directory while the tests run, so that the log file the service
// writes stays out of the user's home, and lets every record through.
class TemporaryHome : public ::testing::Environment {
  public:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "devicelayer-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create " + pattern);
        home_ = pattern;
        if (const char* home = std::getenv("HOME")) saved_ = home;
        ::setenv("HOME", home_.c_str(), 1);
        Logger::setLogLevel(Logger::LogLevel::Trace);
    }

    void TearDown() override {
        Logger::removeAllSinks();
        if (saved_) {
            ::setenv("HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

  private:
    std::filesystem::path home_;
    std::optional<std::string> saved_;
};

// Registered before main runs the tests; gtest owns and deletes it.
[[maybe_unused]] ::testing::Environment* const kTemporaryHome =
    ::testing::AddGlobalTestEnvironment(new TemporaryHome);

}  // namespace
