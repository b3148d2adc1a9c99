/*
 * Runs the pattern helper over a table of texts and patterns, with near misses beside the matches.
 */
#include <gtest/gtest.h>

#include "TextPattern.hpp"

namespace {

using LoggerTests::matchesPattern;

struct PatternCase {
    const char* text;
    // Ends with a NUL even where it comes from kLogFileName.data(), because that view covers a
    // whole string literal.
    const char* pattern;
    bool matches;
};

// The log tests rely on this helper; a helper that matched too much would hide their failures.
TEST(TextPattern, MatchesDigitsRunsAndLiteralsOverTheWholeText) {
    // For "a> b> c" against "*> c" the star must try longer runs: taking "a" fails at the b,
    // taking "a> b" matches.
    const PatternCase cases[] = {
        {"12:34", "##:##", true},
        {"12:3x", "##:##", false},
        {"12:345", "##:##", false},
        {"12:3", "##:##", false},
        {"file.cpp:17> hi", "file.cpp:*> hi", true},
        {"file.cpp:> hi", "file.cpp:*> hi", true},
        {"file.cpp:17> hi!", "file.cpp:*> hi", false},
        {"a> b> c", "*> c", true},
        {"", "", true},
        {"", "*", true},
        {"x", "", false},
        {"brem-20261213-185059-047935.log", LoggerTests::kLogFileName.data(), true},
        {"brem-20261213-185059-04793.log", LoggerTests::kLogFileName.data(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchesPattern(c.text, c.pattern), c.matches)
            << "'" << c.text << "' against '" << c.pattern << "'";
    }
}

}  // namespace
