/*
 * Checks the nesting limit on JSON data whose strings may themselves hold JSON. Each table row
 * builds a text with nested and quoted, passes it to jsonNestingWithinHeldTexts and compares the
 * verdict. The first test uses a bound of 3 to keep the rows readable, and the second repeats the
 * edge at the real limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/JsonNesting.hpp"

namespace {

// A depth of 3 gives "[[[]]]", whose deepest point is exactly 3.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// `text` as the content of a JSON string.
std::string quoted(const std::string& text) {
    // Escapes just quotes and backslashes, so control characters stay raw. Quoting twice turns an
    // inner quote into a backslash pair followed by an escaped quote, which is how a text held in
    // a held text looks.
    std::string result = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') result += '\\';
        result += c;
    }
    return result + "\"";
}

// Component data holds JSON texts in its strings (the adaptation layer's frame data); each is
// parsed on its own and must keep the bound as the data itself does.
TEST(JsonNestingHeldTexts, EveryJsonTextInAStringIsCountedFromItsOwnStart) {
    struct Case {
        std::string what;
        std::string data;
        bool within;
    };
    const std::size_t bound = 3;
    // Depths are compared per text, not summed: three levels of data around a held text of three
    // pass, though they add up to six. In the row with a quote inside the held text, the bracket
    // in "]" must not count; if it did, the depth would drop to 0 and peak at 3 instead of 4.
    const std::vector<Case> cases = {
        {"plain at the bound", nested(3), true},
        {"plain one past", nested(4), false},
        {"held at the bound", R"({"bral":)" + quoted(nested(3)) + "}", true},
        {"held one past", R"({"bral":)" + quoted(nested(4)) + "}", false},
        {"held inside three levels of the data", "[[[" + quoted(nested(3)) + "]]]", true},
        {"held in a held text", R"({"a":)" + quoted(R"({"b":)" + quoted(nested(4)) + "}") + "}",
         false},
        {"held in a held text at the bound",
         R"({"a":)" + quoted(R"({"b":)" + quoted("[[]]") + "}") + "}", true},
        {"after white space", R"({"a":)" + quoted(" \n\t[[[[]]]]") + "}", false},
        {"after escaped white space", R"({"a":"\n\r\t [[[[]]]]"})", false},
        {"after a byte-order mark",
         R"({"a":")"
         "\xEF\xBB\xBF"
         R"([[[[]]]]"})",
         false},
        {"brackets written as escapes", R"({"a":"\u005b\u005B\u005b\u005b\u005d"})", false},
        {"a quote inside the held text does not end it",
         R"({"a":)" + quoted(R"(["]",[[[]]]])") + "}", false},
        {"an escaped quote ends no string", R"({"a":"x\"[[[[[\"]"})", true},
        {"a text that does not start as JSON is a plain text", R"({"name":"x[[[[[[[["})", true},
        {"brackets of plain texts never add up", R"(["[[","[[","[[","{{"])", true},
        {"a held text may be cut short", R"({"a":")" + std::string(4, '['), false},
        {"a string that never ends ends the data", R"({"a":"[[[)", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Common::jsonNestingWithinHeldTexts(c.data, bound), c.within) << c.what;
    }
}

TEST(JsonNestingHeldTexts, TheDataBoundIsReachedExactly) {
    const std::size_t bound = Common::kMaxDataNesting;
    struct Case {
        std::string what;
        std::string data;
        bool within;
    };
    // The object around a held text is one level of the data and adds nothing to the text's own
    // depth, so a held text of exactly the bound still passes. The million-level row would also
    // strain a count that recursed once per level.
    const std::vector<Case> cases = {
        {"data at the bound", nested(bound), true},
        {"data one past", nested(bound + 1), false},
        {"held text at the bound", "{\"bral\":" + quoted(nested(bound)) + "}", true},
        {"held text one past", "{\"bral\":" + quoted(nested(bound + 1)) + "}", false},
        {"held text far past", "{\"bral\":" + quoted(nested(1'000'000)) + "}", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Common::jsonNestingWithinHeldTexts(c.data, bound), c.within) << c.what;
    }
}

}  // namespace
