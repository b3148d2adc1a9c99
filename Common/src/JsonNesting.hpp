#pragma once

#include <cstddef>
#include <string_view>

namespace Common {

// Whether the arrays and objects of the JSON text `text` nest at most `maxDepth` deep, scanned
// without recursion (strings and their escapes are skipped). Text that is no JSON at all passes:
// the parser that reads it afterwards reports it.
bool jsonNestingWithin(std::string_view text, std::size_t maxDepth);

}  // namespace Common
