#pragma once

#include <cstddef>
#include <string_view>

namespace Common {

// Bounds that a document must keep before the property tree's XML reader may see it. The reader
// descends one level of recursion per nested element, so a document of a few megabytes of "<a>"
// exhausts the stack; and each node it makes costs some hundred bytes, so a few megabytes of
// "<a/>" cost gigabytes. This scan follows the reader's own grammar without recursion and without
// building anything.
//
// Depth: an element inside `maxDepth` - 1 others is the deepest allowed. Nodes: every element,
// attribute, comment, processing instruction (the declaration too), CDATA section and document
// type counts one; text does not (the reader adds it to its element, and a run of text lies
// between two of the counted nodes). Where the reader would stop with a parse error, the scan
// stops too and answers for the part before it, so documents the reader rejects anyway are left
// to the reader's message.
enum class XmlBounds { Within, TooDeep, TooManyNodes };
XmlBounds xmlWithinBounds(std::string_view document, std::size_t maxDepth, std::size_t maxNodes);

// Whether the elements of `document` nest at most `maxDepth` deep, whatever their number.
bool xmlNestingWithin(std::string_view document, std::size_t maxDepth);

}  // namespace Common
