#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Logger {

// The most bytes of (escaped) message text one record carries; the rest is left out.
inline constexpr std::size_t kMaxRecordText = 4096;

// The text a log record carries for `message`, so that whatever a message quotes stays on one
// line of the log file and reads back unambiguously:
// - printable ASCII stays as it is, except the backslash, which is doubled ("\\");
// - line feed, carriage return and tab become "\n", "\r" and "\t";
// - every other control byte (0x00-0x1F, 0x7F) becomes "\x" and two upper-case hex digits
//   ("\x00", "\x1B", "\x7F");
// - well-formed UTF-8 sequences (no overlong forms, no surrogates, nothing above U+10FFFF) stay
//   as they are; each byte that is not part of one becomes "\xHH" as well ("\xFF").
// One line feed at the very end (as std::endl leaves it) is the end of the record's line, which
// the log file writes anyway: it is dropped rather than escaped.
// At most `limit` bytes of that text are kept. A longer message is cut before the first escape
// or UTF-8 sequence that does not fit whole, and "[...] <N bytes left out>" follows, N counting
// the bytes of `message` that are not shown.
std::string recordText(std::string_view message, std::size_t limit = kMaxRecordText);

}  // namespace Logger
