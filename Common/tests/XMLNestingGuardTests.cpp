#include <gtest/gtest.h>

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <functional>
#include <sstream>
#include <string>

#include "project/XMLNestingGuard.hpp"

namespace {

using Common::XmlBounds;
using Common::xmlNestingWithin;
using Common::xmlWithinBounds;
namespace pt = boost::property_tree;

// Element depth of a parsed tree: attribute and comment entries are not elements.
std::size_t elementDepth(const pt::ptree& tree) {
    std::size_t deepest = 0;
    for (const auto& [key, child] : tree) {
        if (key == "<xmlattr>" || key == "<xmlcomment>") continue;
        deepest = std::max(deepest, 1 + elementDepth(child));
    }
    return deepest;
}

// The depth the property tree's reader builds; the documents here are shallow enough to parse.
std::size_t parsedDepth(const std::string& document) {
    std::istringstream in(document);
    pt::ptree tree;
    pt::read_xml(in, tree);
    return elementDepth(tree);
}

std::string repeat(const std::string& part, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += part;
    return text;
}

struct NestingCase {
    const char* what;
    // A document whose elements nest `depth` deep.
    std::function<std::string(std::size_t depth)> document;
};

// Markup whose text looks like tags, and names the reader takes differently from a plain XML
// reading, must neither hide levels from the guard nor add levels the reader does not build.
const NestingCase kCases[] = {
    {"plain elements", [](std::size_t d) { return repeat("<a>", d) + repeat("</a>", d); }},
    {"declaration and byte-order mark",
     [](std::size_t d) {
         return "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n" + repeat("<a>", d) + repeat("</a>", d);
     }},
    {"closing tags in attribute values",
     [](std::size_t d) { return repeat("<a x=\"</a></a>\" y='</a>'>", d) + repeat("</a>", d); }},
    {"quotes in element names",
     [](std::size_t d) { return repeat("<a\">", d) + repeat("</a\">", d); }},
    {"quotes in attribute names",
     [](std::size_t d) { return repeat("<a b\"c=\"v\">", d) + repeat("</a>", d); }},
    {"closing tags in comments",
     [](std::size_t d) { return repeat("<a><!-- </a></a> -->", d) + repeat("</a>", d); }},
    {"closing tags in character data sections",
     [](std::size_t d) { return repeat("<a><![CDATA[</a>]]>", d) + repeat("</a>", d); }},
    {"processing instructions starting with ?>",
     [](std::size_t d) { return repeat("<a><?></a>?>", d) + repeat("</a>", d); }},
    {"unknown <! markup ends at the first >",
     [](std::size_t d) { return repeat("<a><!x <b>", d) + repeat("</a>", d); }},
    {"document type with brackets",
     [](std::size_t d) {
         return "<!DOCTYPE a [ <!ELEMENT a ANY> [ <b> ] ]>" + repeat("<a>", d) + repeat("</a>", d);
     }},
    {"empty elements and text between levels",
     [](std::size_t d) {
         return repeat("<a>x &gt; y<b/><c x='1' /></a>", 3) + repeat("<a> t <e/>", d) +
                repeat("</a >", d);
     }},
    {"several top-level elements",
     [](std::size_t d) { return "<r/><r></r>" + repeat("<a>", d) + repeat("</a>", d); }},
};

TEST(XMLNestingGuard, AgreesWithTheDepthTheReaderBuilds) {
    constexpr std::size_t limit = 8;
    for (const auto& c : kCases) {
        for (std::size_t depth : {std::size_t{1}, limit, limit + 1, 3 * limit}) {
            const std::string document = c.document(depth);
            const std::size_t parsed = parsedDepth(document);
            ASSERT_GE(parsed, depth) << c.what << ": " << document;
            EXPECT_EQ(xmlNestingWithin(document, limit), parsed <= limit)
                << c.what << ", depth " << depth << ": " << document;
        }
    }
}

TEST(XMLNestingGuard, RefusesDocumentsTooDeepForTheReaderToParse) {
    // Unterminated, as an attacker would send it: the reader recurses before it sees the end.
    const std::string deep = repeat("<a>", 1000000);
    EXPECT_FALSE(xmlNestingWithin(deep, 64));
    // The empty element counts as the level below its parent.
    EXPECT_FALSE(xmlNestingWithin(repeat("<a x='1'><b/>", 64), 64));
    EXPECT_TRUE(xmlNestingWithin(repeat("<a x='1'><b/>", 63), 64));
}

TEST(XMLNestingGuard, LeavesDocumentsTheReaderRejectsEarlyToTheReader) {
    // Each stops the reader before the nesting that follows it.
    const std::string deep = repeat("<a>", 100);
    const std::string broken[] = {
        "text<a>",    "<a x=1>", "<a x='1>",      "<>", "</a>", std::string("<a>\0", 4), "<!-- ",
        "<![CDATA[ ", "<?pi ",   "<!DOCTYPE a [ "};
    for (const auto& start : broken) {
        EXPECT_THROW(parsedDepth(start + deep), pt::xml_parser_error) << start;
        EXPECT_TRUE(xmlNestingWithin(start + deep, 8)) << start;
    }
}

// The nodes of a parsed tree that cost memory: elements, attributes and comments.
std::size_t treeNodes(const pt::ptree& tree) {
    std::size_t nodes = 0;
    for (const auto& [key, child] : tree) {
        if (key == "<xmlattr>") {
            nodes += child.size();
        } else {
            nodes += 1 + treeNodes(child);
        }
    }
    return nodes;
}

std::size_t parsedNodes(const std::string& document) {
    std::istringstream in(document);
    pt::ptree tree;
    pt::read_xml(in, tree);
    return treeNodes(tree);
}

// The fewest nodes `document` is allowed to have to pass the scan.
std::size_t scannedNodes(const std::string& document) {
    std::size_t allowed = 0;
    while (xmlWithinBounds(document, 64, allowed) == XmlBounds::TooManyNodes) ++allowed;
    return allowed;
}

TEST(XMLNestingGuard, CountsTheNodesTheReaderBuilds) {
    struct Case {
        const char* what;
        std::string document;
        // Markup the reader reads but keeps no node of (declarations, processing
        // instructions, character data sections, document types): the scan counts them too.
        std::size_t unkept;
    };
    const Case cases[] = {
        {"one empty element", "<a/>", 0},
        {"nested and empty elements", "<a><b><c/></b><c></c></a>", 0},
        {"attributes, quoted either way", "<a x='1' y=\"2\"><b z=\"&lt;\"/></a>", 0},
        {"text and references are no nodes", "<a>x &gt; y<b>t</b>u</a>", 0},
        {"comments", "<a><!-- c --><b/><!-- <d/> --></a>", 0},
        {"tags in attribute values", "<a x=\"<b/><c/>\"/>", 0},
        {"declaration, processing instruction, CDATA and document type",
         "<?xml version=\"1.0\"?><!DOCTYPE a [ <!ELEMENT a ANY> ]><a><?pi x?>"
         "<![CDATA[<b/>]]></a>",
         4},
        {"many siblings", "<r>" + repeat("<e k='v'/>", 500) + "</r>", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scannedNodes(c.document), parsedNodes(c.document) + c.unkept) << c.what;
    }
}

TEST(XMLNestingGuard, StopsAtTheFirstNodeBeyondTheBound) {
    // Unterminated, as an attacker would send it; the scan answers without reading it all.
    const std::string wide = "<r>" + repeat("<a/>", 1000000);
    EXPECT_EQ(xmlWithinBounds(wide, 64, 50000), XmlBounds::TooManyNodes);
    EXPECT_EQ(xmlWithinBounds(wide, 64, 1000001), XmlBounds::Within);
    // Whichever bound is passed first is the one reported; nesting alone leaves the nodes be.
    EXPECT_EQ(xmlWithinBounds(repeat("<a>", 100), 64, 10), XmlBounds::TooManyNodes);
    EXPECT_EQ(xmlWithinBounds(repeat("<a>", 100), 64, 1000), XmlBounds::TooDeep);
    EXPECT_TRUE(xmlNestingWithin(wide, 64));
}

}  // namespace
