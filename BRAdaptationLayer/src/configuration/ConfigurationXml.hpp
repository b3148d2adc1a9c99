#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace BRAL {

// The XML text in which a project keeps the configuration document, and reading it back.
//
// The plain form: each section is an element named after it, holding one element per array
// element or member value, named after the section without its plural "s" ("frames" holds
// "frame" elements) or else "entry"; an object is the elements of its members, named after them;
// a scalar is the text of its element. Projects written by earlier versions hold nothing else,
// and everything this form carries is still written in it, byte for byte as before.
//
// What the plain form cannot carry is written as an empty element whose attribute "zelto-json"
// holds the value as JSON text:
//  - arrays below a section, and scalars directly in a section (the reader takes a text there for
//    no object) or as a whole section;
//  - empty objects below a section's elements (they would read back as empty texts);
//  - objects with a member whose name is no element name (`BremConfiguration::storableName`) or
//    no UTF-8;
//  - texts the reader would change: white space at either end, tabs or line ends, runs of spaces,
//    zero characters, bytes that are no UTF-8;
//  - objects so deeply nested that their elements would pass the reader's nesting bound.
// Sections whose name is no element name go, as one JSON object of their values, into that
// attribute of the configuration element. The plain form never holds an attribute (a member named
// "<xmlattr>", which the property tree writes as attributes, has no storable name), and the
// attribute carries this application's own name, which imported projects of the application's
// previous generation are not known to use; a text without it is read exactly as before.
//
// Example: {"frames":[{"ch":[1,{"on":true}],"id":4}],"a b":{"x":{"v":null}}} is stored as
//   <configuration zelto-json="{&quot;a b&quot;:[{&quot;v&quot;:&quot;null&quot;}]}"><frames>
//   <frame><ch zelto-json="[&quot;1&quot;,{&quot;on&quot;:&quot;true&quot;}]"/><id>4</id></frame>
//   </frames></configuration>
// (on one line) and recalled as {"a b":[{"v":"null"}],"frames":[{"ch":["1",{"on":"true"}],
// "id":"4"}]}.
//
// What a recall gives back is the document with these conversions and no other change: every
// scalar is a text (a text as it is; numbers, booleans and null in their compact JSON form), at
// any depth and also inside values written as JSON text, so that a client finds the same types
// wherever the store had to put a value; every section is an array of its elements, a section
// that is an object the array of its member values, and a section that is a scalar its text.
// The JSON text holds the converted value, so the XML of a recalled document is written again
// unchanged. Member names that are no UTF-8 (only a request path can bring such a name in) can
// only be written in JSON text, with U+FFFD for the bytes that are no UTF-8; once recalled, they
// are written plainly.

// The document as the XML text of a project: the declaration, then the configuration element on
// one line. A document that is neither an object nor null raises the JSON library's
// invalid-iterator error.
std::string configurationXml(const nlohmann::json& document);

// The sections of a stored configuration, each as a recall gives it back, in the order of the
// text (those named in the configuration element's attribute last). Text that is no XML, nests
// elements more than 64 deep, has more elements and attributes or gives more values than
// `BremConfiguration::MaxValues` (counted before they are built), or holds JSON text that is
// unreadable or nests deeper than `BremConfiguration::MaxStoredNesting` is logged and raises
// std::runtime_error "Unable to parse Brem Configuration xml."; without a configuration element the
// property tree's bad-path error is raised; a plain element holding a bare value directly in a
// section raises the property tree's JSON writer error, as it always has.
std::vector<std::pair<std::string, nlohmann::json>> configurationSections(const std::string& xml);

}  // namespace BRAL
