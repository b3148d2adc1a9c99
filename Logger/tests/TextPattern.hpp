#pragma once

#include <cctype>
#include <string_view>

namespace LoggerTests {

// Whether `text` matches `pattern` as a whole, where '#' in the pattern stands for one decimal
// digit, '*' for any run of characters (also none) and every other character for itself.
inline bool matchesPattern(std::string_view text, std::string_view pattern) {
    if (pattern.empty()) return text.empty();
    if (pattern.front() == '*') {
        for (std::size_t skip = 0; skip <= text.size(); ++skip) {
            if (matchesPattern(text.substr(skip), pattern.substr(1))) return true;
        }
        return false;
    }
    if (text.empty()) return false;
    const bool same = pattern.front() == '#'
                          ? std::isdigit(static_cast<unsigned char>(text.front())) != 0
                          : pattern.front() == text.front();
    return same && matchesPattern(text.substr(1), pattern.substr(1));
}

// A log file name: "brem-" + date + "-" + time + "-" + microseconds + ".log".
inline constexpr std::string_view kLogFileName = "brem-########-######-######.log";
// The start of a record line up to the level: time of day with microseconds and " [".
inline constexpr std::string_view kTimeOfDay = "##:##:##.###### [";

}  // namespace LoggerTests
