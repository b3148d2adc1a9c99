/*
 * Checks which environment variables decide the log directory and how a file name is joined to it.
 * The fixture saves the four variables before a test and puts them back afterwards, also when an
 * expectation fails, so changes don't reach later tests.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "Logger.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 4> kVariables = {"HOME", "USERPROFILE", "HOMEDRIVE", "HOMEPATH"};

// Restores the home-related environment variables that a test changes.
class LogDirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (std::size_t i = 0; i < kVariables.size(); ++i) {
            // The text is copied because a later setenv may invalidate getenv's pointer; an unset
            // variable stays empty in saved_.
            if (const char* value = std::getenv(kVariables[i])) saved_[i] = value;
        }
    }
    void TearDown() override {
        for (std::size_t i = 0; i < kVariables.size(); ++i) setVariable(kVariables[i], saved_[i]);
    }

    // No value removes the variable. Setting it to "" would not do, since the lookup takes an
    // empty HOME as set.
    static void setVariable(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

  private:
    std::array<std::optional<std::string>, kVariables.size()> saved_;
};

// expectedHome is the home part alone; the test appends ".Brem/logs".
struct DirectoryCase {
    const char* description;
    std::optional<std::string> home, userProfile, homeDrive, homePath;
    fs::path expectedHome;
};

TEST_F(LogDirectoryTest, UsesTheFirstHomeVariableThatIsSet) {
    const DirectoryCase cases[] = {
        {"HOME wins over the others", "/home/u", "C:\\Users\\x", "D:", "\\Users\\y", "/home/u"},
        {"USERPROFILE without HOME", std::nullopt, "C:\\Users\\x", "D:", "\\Users\\y",
         "C:\\Users\\x"},
        {"HOMEDRIVE joined directly with HOMEPATH", std::nullopt, std::nullopt, "D:", "\\Users\\y",
         "D:\\Users\\y"},
        {"HOMEDRIVE alone is not enough", std::nullopt, std::nullopt, "D:", std::nullopt, "."},
        {"HOMEPATH alone is not enough", std::nullopt, std::nullopt, std::nullopt, "\\Users\\y",
         "."},
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "."},
    };
    // Each case sets or removes all four variables, so nothing is left over from the case before
    // or the real environment.
    for (const auto& c : cases) {
        setVariable("HOME", c.home);
        setVariable("USERPROFILE", c.userProfile);
        setVariable("HOMEDRIVE", c.homeDrive);
        setVariable("HOMEPATH", c.homePath);
        EXPECT_EQ(Logger::logDirectory(), c.expectedHome / ".Brem" / "logs") << c.description;
    }
}

TEST_F(LogDirectoryTest, FilePathIsTheNameInsideTheLogDirectory) {
    // HOME is looked up first, so the other three can keep their values.
    setVariable("HOME", "/home/u");
    EXPECT_EQ(Logger::logFilePath("BremCrashReport-20260303T140509.dmp"),
              fs::path("/home/u/.Brem/logs/BremCrashReport-20260303T140509.dmp"));
}

}  // namespace
