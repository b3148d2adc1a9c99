#pragma once

#include <cstddef>
#include <string_view>

namespace Common {

// The property tree's XML reader descends one level of recursion per nested element, so a
// document of a few megabytes of "<a>" exhausts the stack. This scan follows the reader's own
// grammar without recursion and tells whether the elements of `document` nest at most `maxDepth`
// deep, an element inside `maxDepth` - 1 others being the deepest allowed. Where the reader would
// stop with a parse error, the scan stops too and answers for the part before it, so documents the
// reader rejects anyway are left to the reader's message.
bool xmlNestingWithin(std::string_view document, std::size_t maxDepth);

}  // namespace Common
