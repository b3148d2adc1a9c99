#pragma once

#include <cstddef>
#include <string_view>

namespace Common {

// Whether the arrays and objects of the JSON text `text` nest at most `maxDepth` deep, scanned
// without recursion (strings and their escapes are skipped). Text that is no JSON at all passes:
// the parser that reads it afterwards reports it.
bool jsonNestingWithin(std::string_view text, std::size_t maxDepth);

// The deepest nesting of arrays and objects that the data a component or a device keeps in a
// project may have, in each JSON text of it. Parsed JSON is copied and written out recursively,
// one stack frame per level: every place that parses such data checks this bound first.
inline constexpr std::size_t kMaxDataNesting = 128;

// Whether `data` nests at most `maxDepth` deep as jsonNestingWithin counts, and so does every JSON
// text held in one of its strings, at any depth of such holding (the adaptation layer keeps its
// frame data as a JSON text in a string of its settings). A string holds a JSON text when its
// content, escapes resolved, starts with an array or an object after an optional byte-order mark
// and white space; such a text is counted from its own start. Other strings are plain texts, so
// their brackets never count. No recursion: the held texts are scanned one after the other.
bool jsonNestingWithinHeldTexts(std::string_view data, std::size_t maxDepth);

}  // namespace Common
