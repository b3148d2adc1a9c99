/*
 * Checks the logger's text helpers with tables of inputs and expected results: level name to
 * level, level to name, and source path to file name. The tables include input outside the normal
 * range, since each helper has to give a defined answer for it.
 */
#include <gtest/gtest.h>

#include <string>

#include "Logger.hpp"

namespace {

using Logger::LogLevel;

struct NameCase {
    std::string name;
    LogLevel expected;
};

// Matching is exact: a capital, a space on either side or a short form such as "warn" already
// gives Trace, the level that as a threshold drops none of the six.
TEST(LogLevelFromName, MapsExactLowerCaseNamesAndEverythingElseToTrace) {
    const NameCase cases[] = {
        {"fatal", LogLevel::Fatal},  {"error", LogLevel::Error}, {"warning", LogLevel::Warning},
        {"info", LogLevel::Info},    {"debug", LogLevel::Debug}, {"trace", LogLevel::Trace},
        {"Debug", LogLevel::Trace},  {"ERROR", LogLevel::Trace}, {"info ", LogLevel::Trace},
        {" fatal", LogLevel::Trace}, {"warn", LogLevel::Trace},  {"", LogLevel::Trace},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Logger::logLevelFromName(c.name), c.expected) << "name '" << c.name << "'";
    }
}

struct TextCase {
    // Kept as an int so that the table can also hold numbers that belong to no level, such as 6 or
    // -1.
    int value;
    const char* text;
};

TEST(LogLevelText, NamesEachLevelAndTreatsUnknownValuesAsFatal) {
    const TextCase cases[] = {
        {0, "fatal"}, {1, "error"}, {2, "warning"}, {3, "info"},   {4, "debug"},
        {5, "trace"}, {6, "fatal"}, {7, "fatal"},   {-1, "fatal"}, {1000, "fatal"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(Logger::logLevelText(static_cast<LogLevel>(c.value)), c.text)
            << "value " << c.value;
    }
}

struct BaseNameCase {
    const char* path;
    const char* expected;
};

// The last separator counts, whichever kind it is. A path that ends in one gives an empty string,
// not the directory's name.
TEST(SourceBaseName, KeepsTheTextAfterTheLastSeparatorOfEitherKind) {
    const BaseNameCase cases[] = {
        {"/work/src/Logger.cpp", "Logger.cpp"},
        {"C:\\build\\src\\Main.cpp", "Main.cpp"},
        {"mixed\\dir/sub\\File.hpp", "File.hpp"},
        {"Plain.cpp", "Plain.cpp"},
        {"dir/", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(Logger::sourceBaseName(c.path), c.expected) << "path '" << c.path << "'";
    }
}

}  // namespace
