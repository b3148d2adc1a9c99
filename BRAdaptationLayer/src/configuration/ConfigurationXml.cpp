#include "configuration/ConfigurationXml.hpp"

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <stdexcept>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "Logger.hpp"
#include "configuration/BremConfiguration.hpp"
#include "configuration/JsonValueCount.hpp"
#include "data/JsonNesting.hpp"
#include "project/XMLNestingGuard.hpp"

namespace BRAL {

namespace {

namespace pt = boost::property_tree;
using nlohmann::json;

const std::string kXmlParseError = "Unable to parse Brem Configuration xml.";
// The same bound as for project packages. The configuration element is at depth 1, a section at
// 2 and a section's elements at 3; the store writes no element deeper than the bound.
constexpr std::size_t kMaxXmlNesting = 64;
constexpr std::size_t kSectionElementDepth = 3;
// Where the property tree keeps an element's attributes, and the attribute holding JSON text.
const std::string kAttributes = "<xmlattr>";
const std::string kJsonAttribute = "zelto-json";

// Never throws: bytes that are no UTF-8 are written as U+FFFD.
std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool isUtf8(const std::string& text) {
    try {
        (void)json(text).dump();
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

// `value` as a recall gives it back: every scalar a text. Values are at most
// BremConfiguration::MaxStoredNesting plus kMaxXmlNesting deep, so the recursion is bounded.
json asRecalled(const json& value) {
    if (value.is_array()) {
        json converted = json::array();
        for (const auto& element : value) converted.push_back(asRecalled(element));
        return converted;
    }
    if (value.is_object()) {
        json converted = json::object();
        for (const auto& [name, member] : value.items()) converted[name] = asRecalled(member);
        return converted;
    }
    if (value.is_string()) return value;
    return compact(value);
}

// A section as a recall gives it back: an array of its elements (an object's member values), or
// the text of a scalar.
json sectionAsRecalled(const json& section) {
    if (!section.is_object()) return asRecalled(section);
    json elements = json::array();
    for (const auto& value : section) elements.push_back(asRecalled(value));
    return elements;
}

// The name of the elements of a stored section: "frames" holds "frame" elements; a name that is
// not lower-case letters followed by a plural "s" holds "entry" elements.
std::string elementName(const std::string& section) {
    const bool plural = section.size() >= 2 && section.back() == 's' &&
                        std::all_of(section.begin(), section.end() - 1,
                                    [](char c) { return c >= 'a' && c <= 'z'; });
    return plural ? section.substr(0, section.size() - 1) : "entry";
}

// Whether `text`, written as the text of an element, reads back as it is. The reader trims white
// space (space, tab, line feed, carriage return) at both ends and turns every run of it inside into
// one space; it stops at a zero byte; and the JSON it is read through takes only UTF-8.
bool carriedAsText(const std::string& text) {
    bool afterSpace = true;
    for (const char c : text) {
        if (c == '\0' || c == '\t' || c == '\n' || c == '\r') return false;
        if (c == ' ' && afterSpace) return false;
        afterSpace = c == ' ';
    }
    return (text.empty() || !afterSpace) && isUtf8(text);
}

// Whether every member of `object` can be an element named after it and read back by that name.
bool namesCarried(const json& object) {
    for (const auto& [name, member] : object.items()) {
        if (!BremConfiguration::storableName(name) || !isUtf8(name)) return false;
    }
    return true;
}

// The attributes of an element that holds `value` as JSON text.
pt::ptree jsonAttribute(const json& value) {
    pt::ptree attributes;
    attributes.push_back({kJsonAttribute, pt::ptree(compact(value))});
    return attributes;
}

// Writes `value` into `element`, an element at `depth`: in the plain form where it carries the
// value, else as JSON text. Directly in a section (`inSection`) only objects are plain. Values
// are bounded in depth (see asRecalled), and so is the recursion.
void writeValue(pt::ptree& element, const json& value, std::size_t depth, bool inSection) {
    if (value.is_object() &&
        (value.empty() ? inSection : depth < kMaxXmlNesting && namesCarried(value))) {
        for (const auto& [name, member] : value.items()) {
            pt::ptree child;
            writeValue(child, member, depth + 1, false);
            element.push_back({name, std::move(child)});
        }
    } else if (!inSection && value.is_string() &&
               carriedAsText(value.get_ref<const std::string&>())) {
        element.data() = value.get<std::string>();
    } else if (!inSection && !value.is_structured() && !value.is_string()) {
        element.data() = compact(value);
    } else {
        element.push_back({kAttributes, jsonAttribute(asRecalled(value))});
    }
}

[[noreturn]] void failToParseXml() {
    ZLOG(Logger::LogLevel::Error) << kXmlParseError;
    throw std::runtime_error(kXmlParseError);
}

[[noreturn]] void failForSize() {
    ZLOG(Logger::LogLevel::Error) << "Brem Configuration xml holds more than "
                                  << BremConfiguration::MaxValues << " values.";
    failToParseXml();
}

// The values the JSON texts of one recall may still hold, so that reading them never builds
// more than the document's bound.
class ValueBudget {
  public:
    json parse(const std::string& text) {
        if (!Common::jsonNestingWithin(text, BremConfiguration::MaxStoredNesting)) {
            failToParseXml();
        }
        std::size_t count = 0;
        try {
            json value = parseJsonWithin(text, left_, count);
            left_ -= count;
            return value;
        } catch (const json::parse_error&) {
            failToParseXml();
        } catch (const JsonValueLimitExceeded&) {
            failForSize();
        }
    }

  private:
    std::size_t left_ = BremConfiguration::MaxValues;
};

// The text of the attribute "zelto-json" of `element`, null without one. No other attribute may
// stand beside it.
const std::string* jsonText(const pt::ptree& element) {
    const auto attributes = element.find(kAttributes);
    if (attributes == element.not_found()) return nullptr;
    const auto text = attributes->second.find(kJsonAttribute);
    if (text == attributes->second.not_found()) return nullptr;
    if (attributes->second.size() != 1) failToParseXml();
    return &text->second.data();
}

// The JSON text of an element that holds its value as JSON text, null for a plain element. Such
// an element holds nothing else.
const std::string* valueText(const pt::ptree& element) {
    const std::string* text = jsonText(element);
    if (text && (element.size() != 1 || !element.data().empty())) failToParseXml();
    return text;
}

bool holdsJsonText(const pt::ptree& element) {
    if (valueText(element)) return true;
    return std::any_of(element.begin(), element.end(),
                       [](const auto& child) { return holdsJsonText(child.second); });
}

// An element of a stored section (`inSection`) or a member of one, as a recall gives it back.
// Plain elements are read as earlier versions read them: through the property tree's JSON writer,
// which refuses an element holding both text and elements, and a bare text directly in a section,
// and the JSON parser, which refuses what is no UTF-8. The elements around JSON text are held to
// the same. The recursion follows the elements, whose nesting is bounded before they are read.
json elementJson(const pt::ptree& element, bool inSection, ValueBudget& budget) {
    if (const std::string* text = valueText(element)) return asRecalled(budget.parse(*text));
    if (!holdsJsonText(element)) {
        if (!inSection && element.empty()) {
            if (!isUtf8(element.data())) failToParseXml();
            return element.data();
        }
        std::ostringstream text;
        pt::write_json(text, element, false);
        return json::parse(text.str());
    }
    if (!element.data().empty()) failToParseXml();
    json object = json::object();
    for (const auto& [name, child] : element) {
        if (!isUtf8(name)) failToParseXml();
        object[name] = elementJson(child, false, budget);
    }
    return object;
}

}  // namespace

std::string configurationXml(const json& document) {
    if (!document.is_null() && !document.is_object()) {
        throw json::invalid_iterator::create(207, "cannot use key() for non-object iterators",
                                             &document);
    }
    pt::ptree configuration;
    json unnamed = json::object();
    if (document.is_object()) {
        for (const auto& [name, section] : document.items()) {
            if (!BremConfiguration::storableName(name)) {
                unnamed[name] = sectionAsRecalled(section);
                continue;
            }
            pt::ptree element;
            if (section.is_structured()) {
                const std::string childName = elementName(name);
                for (const auto& value : section) {
                    pt::ptree child;
                    writeValue(child, value, kSectionElementDepth, true);
                    element.push_back({childName, std::move(child)});
                }
            } else {
                element.push_back({kAttributes, jsonAttribute(asRecalled(section))});
            }
            // Added under its whole name: a path would split a name holding a '.'.
            configuration.push_back({name, std::move(element)});
        }
    }
    if (!unnamed.empty()) configuration.push_front({kAttributes, jsonAttribute(unnamed)});
    pt::ptree root;
    root.add_child("configuration", configuration);
    std::ostringstream xml;
    pt::write_xml(xml, root, pt::xml_writer_settings<std::string>(' ', 0, "utf-8"));
    return xml.str();
}

std::vector<std::pair<std::string, json>> configurationSections(const std::string& xml) {
    // An element becomes a value of the document, an attribute mostly part of one: the store
    // writes no more of them than its document holds values, and a text with more is refused
    // before the reader builds anything.
    switch (Common::xmlWithinBounds(xml, kMaxXmlNesting, BremConfiguration::MaxValues)) {
        case Common::XmlBounds::TooDeep:
            failToParseXml();
        case Common::XmlBounds::TooManyNodes:
            failForSize();
        case Common::XmlBounds::Within:
            break;
    }
    pt::ptree root;
    try {
        std::istringstream text(xml);
        pt::read_xml(text, root, pt::xml_parser::trim_whitespace);
    } catch (const pt::xml_parser_error&) {
        failToParseXml();
    }
    const pt::ptree& configuration = root.get_child("configuration");
    // Without the attribute, attributes of the configuration element read as earlier versions
    // read them: as a section.
    const std::string* unnamed = jsonText(configuration);
    ValueBudget budget;
    std::vector<std::pair<std::string, json>> sections;
    for (const auto& [name, section] : configuration) {
        if (unnamed && name == kAttributes) continue;
        if (const std::string* text = valueText(section)) {
            sections.emplace_back(name, sectionAsRecalled(budget.parse(*text)));
            continue;
        }
        json elements = json::array();
        for (const auto& element : section) {
            elements.push_back(elementJson(element.second, true, budget));
        }
        sections.emplace_back(name, std::move(elements));
    }
    if (unnamed) {
        const json named = budget.parse(*unnamed);
        if (!named.is_object()) failToParseXml();
        for (const auto& [name, section] : named.items()) {
            sections.emplace_back(name, sectionAsRecalled(section));
        }
    }
    // Elements with attributes give a value more than they have nodes: the whole is held to
    // the bound once it is read.
    std::size_t values = 1;
    for (const auto& section : sections) values += jsonValueCount(section.second);
    if (values > BremConfiguration::MaxValues) failForSize();
    return sections;
}

}  // namespace BRAL
