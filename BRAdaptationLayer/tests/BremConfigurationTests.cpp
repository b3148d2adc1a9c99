/*
 * Checks BremConfiguration as the holder of one JSON document that is read and changed by path,
 * stored as XML and recalled from it, and that also keeps a history of impedance sweeps. Many
 * tests are tables: a row gives the starting document, the operation and the expected outcome, and
 * the loop builds a fresh configuration per row so that rows cannot influence each other. load()
 * puts the starting document in place without setting the dirty flag, and run() turns an exception
 * into a Failure value that a row can hold. The tests keep coming back to two pieces of state, the
 * document and the dirty flag: a refused or failed operation must leave both as they were, while a
 * successful store or recall clears the flag. The nesting limits and the JSON forms of sweeps are
 * checked with the same helpers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/property_tree/exceptions.hpp>
#include <set>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "BRALExceptions.hpp"
#include "LogCapture.hpp"
#include "configuration/BremConfiguration.hpp"
#include "configuration/ImpedanceSweepJson.hpp"
#include "data/JsonNesting.hpp"

namespace {

using BRAL::BremConfiguration;
using BRAL::ImpedanceSweep;
using DeviceLayerTests::LogCapture;
using nlohmann::json;
using Segments = BremConfiguration::Segments;
using Query = BremConfiguration::Query;

// Stands for the type of an exception as a plain value, so that a table row can state the error it
// expects. A new exception type needs an enumerator here, a name in nameOf() and a handler in
// run().
enum class Failure {
    None,
    NotFound,
    Unsupported,
    BadRequest,
    Parse,
    Type,
    InvalidArgument,
    OutOfRange
};

const char* nameOf(Failure failure) {
    switch (failure) {
        case Failure::None:
            return "none";
        case Failure::NotFound:
            return "URLNotFoundException";
        case Failure::Unsupported:
            return "UnsupportedOperationException";
        case Failure::BadRequest:
            return "BRALBadRequestException";
        case Failure::Parse:
            return "json::parse_error";
        case Failure::Type:
            return "json::type_error";
        case Failure::InvalidArgument:
            return "std::invalid_argument";
        case Failure::OutOfRange:
            return "std::out_of_range";
    }
    // None of the enumerators gets here, since each has its own return above; the line gives the
    // function a result for any other value.
    return "?";
}

// Runs `operation`, keeping its result, and names the error it raised.
template <typename Operation>
Failure run(Operation operation, std::string& result) {
    // The handlers are tried from top to bottom. The two json errors derive from json::exception,
    // not from the std::logic_error family, so the std handlers below do not take them. An
    // exception of a type not listed leaves run() and fails the running test.
    try {
        // The assignment happens after the operation has returned, so an exception leaves the
        // caller's string as it was.
        result = operation();
        return Failure::None;
    } catch (const BRAL::URLNotFoundException&) {
        return Failure::NotFound;
    } catch (const BRAL::UnsupportedOperationException&) {
        return Failure::Unsupported;
    } catch (const BRAL::BRALBadRequestException&) {
        return Failure::BadRequest;
    } catch (const json::parse_error&) {
        return Failure::Parse;
    } catch (const json::type_error&) {
        return Failure::Type;
    } catch (const std::invalid_argument&) {
        return Failure::InvalidArgument;
    } catch (const std::out_of_range&) {
        return Failure::OutOfRange;
    }
}

// A configuration holding `document`, not dirty (a write without path does not count).
void load(BremConfiguration& configuration, const std::string& document) {
    // An empty path addresses the whole document, so this replaces whatever the configuration
    // held. Tests that need a dirty configuration must follow load() with a write that has a path.
    configuration.putValue({}, document);
    ASSERT_FALSE(configuration.isDirty());
}

// Being scoped, the enumerator Query does not clash with the alias Query declared above.
enum class Method { Get, Query, Post, Put, Delete };

// One row of the path table. The body matters for posts and puts, the query pairs for queries, and
// the result is compared when no failure is expected.
struct PathCase {
    std::string name;
    Method method;
    Segments segments;
    std::string body;
    Query query;
    Failure failure;
    std::string result;
    bool dirty;
    // This member and the next have defaults and stand last, so that a row which changes nothing,
    // or starts from kDocument, can leave them off the end of its braces.
    std::string after = "";
    std::string initial = "";
};

// Written the way the library dumps it, with members in alphabetical order and no spaces, because
// the row that gets the whole document compares this text character by character. A member added
// out of order would break that row although the JSON means the same.
const std::string kDocument =
    R"({"empty":[],"frames":[{"id":"3","n":"a"},{"id":7,"n":"b"}],"s":{"g":2,"h":{"k":"v"}},)"
    R"("t":"Hall","ui_states":[{"id":1,"open":true}]})";

// kDocument with "frames" replaced.
std::string withFrames(const std::string& frames) {
    auto document = json::parse(kDocument);
    document["frames"] = json::parse(frames);
    return document.dump();
}

// kDocument with `member` set to `value`.
std::string with(const std::string& member, const std::string& value) {
    auto document = json::parse(kDocument);
    // Writing through a JSON pointer adds the last member when it is missing, so the same helper
    // describes a replaced section, as with /t, and one that a post creates, as with /new or
    // /s/h/m.
    document[json::json_pointer(member)] = json::parse(value);
    return document.dump();
}

// kDocument without `member`.
std::string without(const std::string& member) {
    auto document = json::parse(kDocument);
    const json::json_pointer pointer(member);
    // A member is erased from its container, so the pointer is split: /t gives the root as parent
    // and t as the key. The pointer must name at least one member, since an empty one has no last
    // part to take.
    document[pointer.parent_pointer()].erase(pointer.back());
    return document.dump();
}

// Rows state exact precedence as well as results. A put to a missing path with a broken body
// reports the path, so the path is resolved before the body is parsed. The next id is one above
// the greatest whole number found: "3" and 7 give 8; 2.5, "10" and true give 11; an empty array
// gives 1. Changes under ui_states leave the dirty flag clear, but the first segment must be
// spelled exactly so: ui_states?x reaches the same section and sets the flag.
TEST(BremConfiguration, PathOperationsAnswerTheirResultsOrErrors) {
    using M = Method;
    using F = Failure;
    // Columns: name, method, path, body, query, error, result, dirty afterwards, document
    // afterwards (empty: unchanged), document before (empty: kDocument).
    // clang-format off
    const std::vector<PathCase> cases{
        // Reads: ids as text and as number, the "?" cut, bare texts.
        {"get all", M::Get, {}, "", {}, F::None, kDocument, false},
        {"get id text", M::Get, {"frames", "3"}, "", {}, F::None, R"({"id":"3","n":"a"})", false},
        {"get id number", M::Get, {"frames", "7"}, "", {}, F::None, R"({"id":7,"n":"b"})", false},
        {"get cut", M::Get, {"frames", "7?x=1"}, "", {}, F::None, R"({"id":7,"n":"b"})", false},
        {"get text", M::Get, {"t"}, "", {}, F::None, "Hall", false},
        {"get number", M::Get, {"s", "g"}, "", {}, F::None, "2", false},
        {"get object", M::Get, {"s?a", "h"}, "", {}, F::None, R"({"k":"v"})", false},
        {"get no such id", M::Get, {"frames", "8"}, "", {}, F::NotFound, "", false},
        {"get name in array", M::Get, {"frames", "n"}, "", {}, F::NotFound, "", false},
        {"get below scalar", M::Get, {"s", "g", "x"}, "", {}, F::NotFound, "", false},
        {"get missing", M::Get, {"missing"}, "", {}, F::NotFound, "", false},
        {"get huge id", M::Get, {"frames", "99999999999999999999"}, "", {}, F::OutOfRange, "",
         false},
        {"get bad stored id", M::Get, {"a", "1"}, "", {}, F::InvalidArgument, "", false, "",
         R"({"a":[{"id":"x"}]})"},
        {"get empty document", M::Get, {}, "", {}, F::None, "null", false, "", "null"},
        // Queries: texts, integers against decimal values; other types never match.
        {"query text", M::Query, {"frames"}, "", {{"n", "a"}}, F::None, R"([{"id":"3","n":"a"}])",
         false},
        {"query integer", M::Query, {"frames"}, "", {{"id", "7"}}, F::None,
         R"([{"id":7,"n":"b"}])", false},
        {"query id text", M::Query, {"frames"}, "", {{"id", "3"}}, F::None,
         R"([{"id":"3","n":"a"}])", false},
        {"query every pair", M::Query, {"frames"}, "", {{"id", "3"}, {"n", "b"}}, F::None, "[]",
         false},
        {"query not decimal", M::Query, {"frames"}, "", {{"id", "x"}}, F::InvalidArgument, "",
         false},
        {"query boolean", M::Query, {"ui_states"}, "", {{"open", "true"}}, F::None, "[]", false},
        {"query object values", M::Query, {"s"}, "", {{"k", "v"}}, F::None, R"([{"k":"v"}])",
         false},
        {"query no pairs", M::Query, {"s"}, "", {}, F::None, R"([2,{"k":"v"}])", false},
        {"query scalar", M::Query, {"t"}, "", {}, F::None, "[]", false},
        {"query missing", M::Query, {"x"}, "", {}, F::NotFound, "", false},
        // Posts: the next id over text and numeric ids, member creation, never by id.
        {"post array", M::Post, {"frames"}, R"({"n":"c"})", {}, F::None, R"({"id":8,"n":"c"})",
         true, withFrames(R"([{"id":"3","n":"a"},{"id":7,"n":"b"},{"id":8,"n":"c"}])")},
        {"post empty array", M::Post, {"empty"}, R"({"n":"c"})", {}, F::None,
         R"({"id":1,"n":"c"})", true, with("/empty", R"([{"id":1,"n":"c"}])")},
        {"post new member", M::Post, {"new"}, R"({"x":1})", {}, F::None, R"({"id":1,"x":1})",
         true, with("/new", R"([{"id":1,"x":1}])")},
        {"post new array", M::Post, {"new"}, "[1,2]", {}, F::None, "[1,2]", true,
         with("/new", "[1,2]")},
        {"post nested member", M::Post, {"s", "h", "m"}, "{}", {}, F::None, R"({"id":1})", true,
         with("/s/h/m", R"([{"id":1}])")},
        {"post below missing", M::Post, {"new", "x"}, "{}", {}, F::NotFound, "", false},
        {"post no path", M::Post, {}, "{}", {}, F::NotFound, "", false},
        {"post onto text", M::Post, {"t"}, "{}", {}, F::NotFound, "", false},
        {"post member of text", M::Post, {"t", "x"}, "{}", {}, F::Type, "", false},
        {"post by id", M::Post, {"frames", "3"}, "{}", {}, F::Type, "", false},
        {"post ui state", M::Post, {"ui_states"}, R"({"open":false})", {}, F::None,
         R"({"id":2,"open":false})", false,
         with("/ui_states", R"([{"id":1,"open":true},{"id":2,"open":false}])")},
        {"post not json", M::Post, {"frames"}, "not json", {}, F::Parse, "", false},
        {"post scalar", M::Post, {"new"}, "5", {}, F::Type, "", false},
        {"post into empty document", M::Post, {"a"}, R"({"b":1})", {}, F::None,
         R"({"b":1,"id":1})", true, R"({"a":[{"b":1,"id":1}]})", "null"},
        {"post mixed ids", M::Post, {"a"}, "{}", {}, F::None, R"({"id":11})", true,
         R"({"a":[{"id":2.5},{"id":"10"},{"id":true},{"id":11}]})",
         R"({"a":[{"id":2.5},{"id":"10"},{"id":true}]})"},
        {"post bad stored id", M::Post, {"a"}, "{}", {}, F::InvalidArgument, "", false, "",
         R"({"a":[{"id":"x"}]})"},
        {"post root array", M::Post, {}, "{}", {}, F::None, R"({"id":3})", false,
         R"([{"id":2},{"id":3}])", R"([{"id":2}])"},
        // Puts replace and never create.
        {"put text", M::Put, {"t"}, R"("Room")", {}, F::None, R"("Room")", true,
         with("/t", R"("Room")")},
        {"put by id", M::Put, {"frames", "7"}, R"({"n":"z"})", {}, F::None, R"({"n":"z"})", true,
         withFrames(R"([{"id":"3","n":"a"},{"n":"z"}])")},
        {"put missing", M::Put, {"nothere"}, "{}", {}, F::NotFound, "", false},
        {"put missing not json", M::Put, {"nothere"}, "[", {}, F::NotFound, "", false},
        {"put not json", M::Put, {"frames"}, "[", {}, F::Parse, "", false},
        {"put ui state", M::Put, {"ui_states", "1"}, R"({"id":1})", {}, F::None, R"({"id":1})",
         false, with("/ui_states", R"([{"id":1}])")},
        {"put ui state cut", M::Put, {"ui_states?x", "1"}, R"({"id":1})", {}, F::None,
         R"({"id":1})", true, with("/ui_states", R"([{"id":1}])")},
        // Deletes answer the removed value as JSON.
        {"delete by id", M::Delete, {"frames", "3"}, "", {}, F::None, R"({"id":"3","n":"a"})",
         true, withFrames(R"([{"id":7,"n":"b"}])")},
        {"delete member", M::Delete, {"s", "g"}, "", {}, F::None, "2", true,
         with("/s", R"({"h":{"k":"v"}})")},
        {"delete text", M::Delete, {"t?x=1"}, "", {}, F::None, R"("Hall")", true, without("/t")},
        {"delete missing", M::Delete, {"frames", "9"}, "", {}, F::NotFound, "", false},
        {"delete no path", M::Delete, {}, "", {}, F::NotFound, "", false},
        {"delete root array", M::Delete, {}, "", {}, F::Unsupported, "", false, "",
         R"([{"id":2}])"},
        {"delete ui state", M::Delete, {"ui_states", "1"}, "", {}, F::None,
         R"({"id":1,"open":true})", false, with("/ui_states", "[]")},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BremConfiguration configuration;
        // The starting text is kept because it serves twice: it is loaded here, and it is the
        // expected final document of a row that gives none of its own.
        const std::string initial = c.initial.empty() ? kDocument : c.initial;
        load(configuration, initial);
        std::string result;
        // The call goes through a lambda so that run() can catch what it throws. Every branch
        // returns a std::string, which a lambda without a declared return type needs in order to
        // compile.
        const Failure failure = run(
            [&] {
                switch (c.method) {
                    case Method::Get:
                        return configuration.getValue(c.segments);
                    case Method::Query:
                        return configuration.queryValues(c.segments, c.query);
                    case Method::Post:
                        return configuration.postValue(c.segments, c.body);
                    case Method::Put:
                        return configuration.putValue(c.segments, c.body);
                    case Method::Delete:
                        return configuration.deleteValue(c.segments);
                }
                // Follows a switch in which each method already returns, and keeps control from
                // running off the end of a lambda that has to return a string.
                return std::string();
            },
            result);
        // Compares names, not enumerators, so that a mismatch prints the two exception types in
        // words.
        EXPECT_STREQ(nameOf(failure), nameOf(c.failure));
        if (c.failure == Failure::None) {
            EXPECT_EQ(result, c.result);
        }
        // Checked after failures too. The rows that expect an error also expect a clear flag and
        // an unchanged document, so an operation must find its errors before it changes anything.
        EXPECT_EQ(configuration.isDirty(), c.dirty);
        // Both sides are parsed, so the order of members and the spacing in a row's text do not
        // matter here, unlike in the comparison of the result above.
        EXPECT_EQ(json::parse(configuration.getValue({})),
                  json::parse(c.after.empty() ? initial : c.after));
    }
}

TEST(BremConfiguration, FileNameIsKeptApartFromTheDocument) {
    BremConfiguration configuration;
    EXPECT_EQ(configuration.projectFileName(), "");
    configuration.setProjectFileName("Hall A.brem");
    const auto xml = configuration.store();
    EXPECT_EQ(Common::textFromBytes(xml).find("Hall A"), std::string::npos);
    // A second name is set before the recall, so that a recall which brought back the stored name,
    // or cleared the name, would be noticed.
    configuration.setProjectFileName("other");
    configuration.recall(xml);
    EXPECT_EQ(configuration.projectFileName(), "other");
    EXPECT_FALSE(configuration.isDirty());
}

// The store's output begins with this text. The line break at its end is the single one in the
// expected files; everything after it follows on one line.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

TEST(BremConfigurationStore, WritesTheDeclarationThenTheWholeConfigurationOnOneLine) {
    BremConfiguration configuration;
    // The values are resistances, phases, frequencies and timestamp. Values are written with one
    // decimal: 8.14 becomes 8.1, 8.26 becomes 8.3, -2.26 becomes -2.3 and 0.04 becomes 0.0. The
    // frequencies have no place in the stored entry.
    configuration.addSweep("12", {{8.0f, 8.14f, 8.26f}, {1.0f, -2.26f, 0.04f}, {}, 1700000000});
    // The section does not exist yet, so the post creates it as an array and gives the object id
    // 1. As a change to ui_states it does not set the dirty flag.
    configuration.postValue({"ui_states"}, R"({"visible":true})");
    // An array posted to a missing member becomes the member itself, so the element keeps its id 4
    // and no new id is given out. This is the write that makes the configuration dirty. The
    // section was added last and still comes first in the output, because members are kept in
    // alphabetical order.
    configuration.postValue({"frames"}, R"([{"id":4,"name":"Amp"}])");
    ASSERT_TRUE(configuration.isDirty());
    EXPECT_EQ(Common::textFromBytes(configuration.store()),
              kDeclaration +
                  "<configuration>"
                  "<frames><frame><id>4</id><name>Amp</name></frame></frames>"
                  "<impedance_sweeps><entry><channel_id>12</channel_id>"
                  "<phases>1.0 -2.3 0.0</phases><resistances>8.0 8.1 8.3</resistances>"
                  "<timestamp>1700000000</timestamp></entry></impedance_sweeps>"
                  "<ui_states><entry><id>1</id><visible>true</visible></entry></ui_states>"
                  "</configuration>");
    EXPECT_FALSE(configuration.isDirty());
}

// The element name is the section name without its final s when the name consists of lowercase
// letters; the meaning of the word plays no part, so status gives statu. The other rows fall back
// to entry: an underscore, a digit or a capital letter in the name, no final s, or nothing left
// once the s is gone.
TEST(BremConfigurationStore, SectionElementsAreNamedAfterTheSection) {
    const std::vector<std::pair<std::string, std::string>> cases{{"frames", "frame"},
                                                                 {"settings", "setting"},
                                                                 {"status", "statu"},
                                                                 {"ui_states", "entry"},
                                                                 {"impedance_sweeps", "entry"},
                                                                 {"Frames", "entry"},
                                                                 {"s", "entry"},
                                                                 {"item", "entry"},
                                                                 {"a1s", "entry"}};
    for (const auto& [section, element] : cases) {
        SCOPED_TRACE(section);
        BremConfiguration configuration;
        // The braces build an object with one section whose value is an array of one object, for
        // frames the document {"frames":[{"v":1}]}.
        load(configuration, json{{section, json::array({{{"v", 1}}})}}.dump());
        EXPECT_EQ(Common::textFromBytes(configuration.store()),
                  kDeclaration + "<configuration><" + section + "><" + element + "><v>1</v></" +
                      element + "></" + section + "></configuration>");
    }
}

TEST(BremConfigurationStore, RecallBringsSectionsBackAsArraysOfTextsAndKeepsTheOthers) {
    BremConfiguration source;
    // The section lists is an object here. The XML holds its two values as entries without the
    // keys a and b, which is why they come back as an array in key order.
    load(source, R"({"lists":{"a":{"v":1},"b":{"w":{"x":null}}},"ui_states":[{"id":1,"x":2.5}]})");
    const auto xml = source.store();

    BremConfiguration target;
    // Has one section that the XML lacks and one that it holds. The first must survive the recall
    // untouched, the second must be replaced as a whole, so that the element with id 9 is gone
    // afterwards and not merged with the recalled one.
    load(target, R"({"kept":{"k":1},"ui_states":[{"id":9}]})");
    // Sets the dirty flag, which load() leaves clear; without this the check after the recall
    // would prove nothing.
    target.postValue({"kept", "more"}, "{}");
    ASSERT_TRUE(target.isDirty());
    target.recall(xml);
    EXPECT_FALSE(target.isDirty());
    EXPECT_EQ(json::parse(target.getValue({})),
              json::parse(R"({"kept":{"k":1,"more":[{"id":1}]},)"
                          R"("lists":[{"v":"1"},{"w":{"x":"null"}}],)"
                          R"("ui_states":[{"id":"1","x":"2.5"}]})"));
    // Recalled ids are texts, and still address their elements.
    EXPECT_EQ(target.getValue({"ui_states", "1"}), R"({"id":"1","x":"2.5"})");
}

TEST(BremConfigurationStore, AnEmptyDocumentStoresAnEmptyConfigurationThatRecallsToNothing) {
    BremConfiguration empty;
    // The configuration was never written to, so its document is null. That is stored like an
    // object without sections, whereas an array or a number is refused, as the next test shows.
    const auto xml = empty.store();
    EXPECT_EQ(Common::textFromBytes(xml), kDeclaration + "<configuration/>");

    BremConfiguration configuration;
    load(configuration, kDocument);
    // Makes the configuration dirty and the document different from what was loaded. The recall of
    // an empty configuration must clear the flag and keep this value, since a recall replaces
    // sections it finds and leaves others alone. The exception is the sweep history, which
    // kDocument does not hold.
    configuration.putValue({"t"}, R"("x")");
    configuration.recall(xml);
    EXPECT_FALSE(configuration.isDirty());
    EXPECT_EQ(json::parse(configuration.getValue({})), json::parse(with("/t", R"("x")")));
}

TEST(BremConfigurationStore, ADocumentThatIsNoObjectIsNotStoredAndStaysDirty) {
    for (const std::string document : {"[]", "[1]", "5"}) {
        SCOPED_TRACE(document);
        BremConfiguration configuration;
        load(configuration, R"({"a":[]})");
        // Sets the flag through a write with a path. The replacement of the whole document that
        // follows neither sets nor clears it, so the flag seen after the failed store comes from
        // here.
        configuration.putValue({"a"}, "1");
        configuration.putValue({}, document);
        // The error must come before the flag is cleared, or a document that was not saved would
        // count as saved.
        EXPECT_THROW(configuration.store(), json::invalid_iterator);
        EXPECT_TRUE(configuration.isDirty());
    }
}

// `depth` elements nested inside each other, the outermost being the configuration.
std::string nestedConfiguration(std::size_t depth) {
    std::string open = "<configuration><s>";
    std::string close = "</s></configuration>";
    // Starts at 2 because the configuration and s elements are the first two levels. A depth of 4
    // therefore adds two e elements around the text, and a depth below 2 still gives the two outer
    // ones.
    for (std::size_t i = 2; i < depth; ++i) {
        open += "<e>";
        // Closing tags are put in front, since the e elements must be closed before s and the
        // configuration.
        close = "</e>" + close;
    }
    return open + "x" + close;
}

// One text that a recall must refuse. When the last member is false, the error is a property tree
// error raised without the log line that accompanies the other kind.
struct RecallFailure {
    std::string name;
    std::string xml;
    bool parseError;  // logged and raised as "Unable to parse Brem Configuration xml."
};

TEST(BremConfigurationStore, AFailedRecallLeavesDocumentAndDirtyFlagAsTheyWere) {
    // The row with a bare value after a good section is the one that rules out merging section by
    // section: section a can be read, b fails, and a must still not appear in the document. The
    // depth of 65 is one more than the 64 levels that RecallReadsElementsNestedUpToTheLimit
    // accepts. An element that holds JSON text must hold nothing else, neither another attribute
    // nor text nor child elements.
    const std::vector<RecallFailure> cases{
        {"not xml", "<configuration><a>", true},
        {"not text", "\x01\x02", true},
        {"nested too deeply", nestedConfiguration(65), true},
        {"no configuration", "<settings><a><entry><v>1</v></entry></a></settings>", false},
        {"bare value after a good section",
         "<configuration><a><entry><v>1</v></entry></a><b><entry>bare</entry></b>"
         "</configuration>",
         false},
        // JSON text in a form the store does not write.
        {"JSON text beside another attribute",
         "<configuration><s><entry zelto-json=\"{}\" a=\"1\"/></s></configuration>", true},
        {"JSON text beside elements",
         "<configuration><s><entry zelto-json=\"{}\"><v>1</v></entry></s></configuration>", true},
        {"JSON text beside text",
         "<configuration><s><entry><v zelto-json=\"1\">x</v></entry></s></configuration>", true},
        {"text beside an element holding JSON text",
         "<configuration><s><entry>x<v zelto-json=\"1\"/></entry></s></configuration>", true},
        {"a section holding JSON text and elements",
         "<configuration><s zelto-json=\"[]\"><entry/></s></configuration>", true},
        {"JSON text that is no JSON", "<configuration><s zelto-json=\"[1\"/></configuration>",
         true},
        {"JSON text nested too deeply",
         "<configuration><s zelto-json=\"" +
             std::string(BremConfiguration::MaxStoredNesting + 1, '[') +
             std::string(BremConfiguration::MaxStoredNesting + 1, ']') + "\"/></configuration>",
         true},
        {"sections of the configuration element that are no object",
         "<configuration zelto-json=\"[]\"/>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        BremConfiguration configuration;
        load(configuration, kDocument);
        // Gives the configuration an unsaved change, so that both a lost document and a wrongly
        // cleared flag would show after the failed recall.
        configuration.putValue({"t"}, R"("x")");
        if (c.parseError) {
            try {
                configuration.recall(Common::bytesFromText(c.xml));
                // Reached when the recall returns normally; the failure is recorded and the checks
                // below still run.
                ADD_FAILURE() << "recalled";
            } catch (const std::runtime_error& error) {
                // Property tree errors are std::runtime_error too, so the handler alone would
                // accept either kind. The message is what tells them apart.
                EXPECT_STREQ(error.what(), "Unable to parse Brem Configuration xml.");
            }
        } else {
            EXPECT_THROW(configuration.recall(Common::bytesFromText(c.xml)),
                         boost::property_tree::ptree_error);
        }
        EXPECT_EQ(log.Count("error", "Unable to parse Brem Configuration xml."),
                  c.parseError ? 1u : 0u);
        EXPECT_TRUE(configuration.isDirty());
        EXPECT_EQ(json::parse(configuration.getValue({})), json::parse(with("/t", R"("x")")));
    }
}

// `text` as the XML writer writes an attribute value.
std::string escaped(const std::string& text) {
    std::string result;
    // Works through the text once, character by character, so the ampersand of an entity just
    // written is not escaped again. Replacing character by character over the whole string would
    // need the ampersand to go first.
    for (const char c : text) {
        switch (c) {
            case '&':
                result += "&amp;";
                break;
            case '<':
                result += "&lt;";
                break;
            case '>':
                result += "&gt;";
                break;
            case '"':
                result += "&quot;";
                break;
            case '\'':
                result += "&apos;";
                break;
            default:
                result += c;
        }
    }
    return result;
}

// An element `name` that holds its value as the JSON text `value`.
std::string jsonElement(const std::string& name, const std::string& value) {
    // The value must be given in the form the store dumps it, with sorted members, no spaces and
    // scalars already turned into texts, because the result is compared as text. The name goes in
    // unescaped.
    return "<" + name + " zelto-json=\"" + escaped(value) + "\"/>";
}

struct StoredCase {
    std::string name;
    std::string document;
    std::string configuration;  // the content of the stored configuration element
    std::string recalled;       // the document after recalling it into an empty store
    // Sections whose names cannot be element names have no element to live in, so they are
    // gathered in one object on the configuration element. Rows without such sections leave this
    // off and expect an element without the attribute.
    std::string unnamed = "";   // the JSON text of the configuration element's own attribute
};

// What the plain form of elements and texts cannot carry is stored as JSON text and comes back
// with no other change than the plain form's: scalars as texts, sections as arrays. Before, such
// values were left out, and a project lost them when it was saved.
TEST(BremConfigurationStore, WhatElementsCannotCarryIsStoredAsJsonTextAndComesBack) {
    // JSON text is used as low down as possible: in {"b":{"c":[...]}} the member c gets it and b
    // stays an element. A member name that cannot be an element name pushes it one level up, so
    // the whole object that has such a member becomes JSON text. An empty element reads back as {}
    // directly in a section but as an empty text further down, which is why an empty text needs
    // JSON text in the first place and {} in the second.
    const std::vector<StoredCase> cases{
        {"a client's section with arrays",
         R"({"objsec":[{"id":1,"k":"v","list":[1,2,{"z":1}],"o":{"p":[3]}}]})",
         "<objsec><entry><id>1</id><k>v</k>" + jsonElement("list", R"(["1","2",{"z":"1"}])") +
             "<o>" + jsonElement("p", R"(["3"])") + "</o></entry></objsec>",
         R"({"objsec":[{"id":"1","k":"v","list":["1","2",{"z":"1"}],"o":{"p":["3"]}}]})"},
        {"arrays of arrays, objects in arrays, empty arrays",
         R"({"frames":[{"ch":[[1,[]],[{"a":{"b":[]}}]],"e":[],"id":4}]})",
         "<frames><frame>" + jsonElement("ch", R"([["1",[]],[{"a":{"b":[]}}]])") +
             jsonElement("e", "[]") + "<id>4</id></frame></frames>",
         R"({"frames":[{"ch":[["1",[]],[{"a":{"b":[]}}]],"e":[],"id":"4"}]})"},
        {"scalars in JSON text are texts as everywhere else",
         R"({"t":[{"a":[null,true,false,0,-1.5,1e300,18446744073709551615,"x",""],"b":1e300,)"
         R"("c":null,"d":false}]})",
         "<t><entry>" +
             jsonElement("a",
                         R"(["null","true","false","0","-1.5","1e+300","18446744073709551615",)"
                         R"("x",""])") +
             "<b>1e+300</b><c>null</c><d>false</d></entry></t>",
         R"({"t":[{"a":["null","true","false","0","-1.5","1e+300","18446744073709551615","x",""],)"
         R"("b":"1e+300","c":"null","d":"false"}]})"},
        {"array as an element", R"({"frames":[[1,2],{"v":1}]})",
         "<frames>" + jsonElement("frame", R"(["1","2"])") + "<frame><v>1</v></frame></frames>",
         R"({"frames":[["1","2"],{"v":"1"}]})"},
        {"array deeper down", R"({"s":{"a":{"b":{"c":[{"d":1}]}}}})",
         "<s><entry><b>" + jsonElement("c", R"([{"d":"1"}])") + "</b></entry></s>",
         R"({"s":[{"b":{"c":[{"d":"1"}]}}]})"},
        {"empty objects below a section's elements", R"({"t":[{},{"e":{},"f":{"g":{}}}]})",
         "<t><entry/><entry>" + jsonElement("e", "{}") + "<f>" + jsonElement("g", "{}") +
             "</f></entry></t>",
         R"({"t":[{},{"e":{},"f":{"g":{}}}]})"},
        {"bare values in a section",
         R"({"t":["x",5,null,true,"",{"v":1},[1]],"u":{"a":1,"b":{"v":2}}})",
         "<t>" + jsonElement("entry", R"("x")") + jsonElement("entry", R"("5")") +
             jsonElement("entry", R"("null")") + jsonElement("entry", R"("true")") +
             jsonElement("entry", R"("")") + "<entry><v>1</v></entry>" +
             jsonElement("entry", R"(["1"])") + "</t><u>" + jsonElement("entry", R"("1")") +
             "<entry><v>2</v></entry></u>",
         R"({"t":["x","5","null","true","",{"v":"1"},["1"]],"u":["1",{"v":"2"}]})"},
        {"sections that are scalars", R"({"k":7,"n":null,"w":"kept"})",
         jsonElement("k", R"("7")") + jsonElement("n", R"("null")") + jsonElement("w", R"("kept")"),
         R"({"k":"7","n":"null","w":"kept"})"},
        {"member names that are no element names",
         R"({"frames":[{"a b":1,"ok":{"x":1}}],"s":[{"in":{"":1,"!x":2,"a/b":3,"a>b":4,"a?b":5,)"
         R"("a\tb":6,"<xmlattr>":{"a b":"1"},"<xmlcomment>":"--","<xmltext>":"t"},"v":2}]})",
         "<frames>" + jsonElement("frame", R"({"a b":"1","ok":{"x":"1"}})") +
             "</frames><s><entry>" +
             jsonElement("in", R"({"":"1","!x":"2","<xmlattr>":{"a b":"1"},"<xmlcomment>":"--",)"
                               R"("<xmltext>":"t","a\tb":"6","a/b":"3","a>b":"4","a?b":"5"})") +
             "<v>2</v></entry></s>",
         R"({"frames":[{"a b":"1","ok":{"x":"1"}}],"s":[{"in":{"":"1","!x":"2",)"
         R"("<xmlattr>":{"a b":"1"},"<xmlcomment>":"--","<xmltext>":"t","a\tb":"6","a/b":"3",)"
         R"("a>b":"4","a?b":"5"},"v":"2"}]})"},
        {"names XML would not allow but reads back",
         R"({"frames":[{"1x":1,"a<b":1,"-x":1,"x!":1}]})",
         "<frames><frame><-x>1</-x><1x>1</1x><a<b>1</a<b><x!>1</x!></frame></frames>",
         R"({"frames":[{"-x":"1","1x":"1","a<b":"1","x!":"1"}]})"},
        {"names with a colon or beyond ASCII", R"({"frames":[{"a:b":1,"\u00e9":2}]})",
         "<frames><frame><a:b>1</a:b><\xc3\xa9>2</\xc3\xa9></frame></frames>",
         R"({"frames":[{"a:b":"1","\u00e9":"2"}]})"},
        {"texts the reader would change",
         R"({"t":[{"a":" x","b":"x ","c":"a  b","d":"a\tb","e":"a\nb","f":"a\rb","g":"a\u0000b",)"
         R"("h":"   ","i":"a b c"}]})",
         "<t><entry>" + jsonElement("a", R"(" x")") + jsonElement("b", R"("x ")") +
             jsonElement("c", R"("a  b")") + jsonElement("d", R"("a\tb")") +
             jsonElement("e", R"("a\nb")") + jsonElement("f", R"("a\rb")") +
             jsonElement("g", R"("a\u0000b")") + jsonElement("h", R"("   ")") +
             "<i>a b c</i></entry></t>",
         R"({"t":[{"a":" x","b":"x ","c":"a  b","d":"a\tb","e":"a\nb","f":"a\rb","g":"a\u0000b",)"
         R"("h":"   ","i":"a b c"}]})"},
        {"markup characters and text beyond ASCII",
         R"({"t":[{"a":"<&\"'>","b":"\u00e9 \u4e2d","c":"","d":"x\u0001y"}]})",
         "<t><entry><a>&lt;&amp;&quot;&apos;&gt;</a><b>\xc3\xa9 \xe4\xb8\xad</b><c/>"
         "<d>x\x01y</d></entry></t>",
         R"({"t":[{"a":"<&\"'>","b":"\u00e9 \u4e2d","c":"","d":"x\u0001y"}]})"},
        {"zero characters in texts", R"({"frames":[{"n":"a\u0000b\u0000"}],"t":[{"x":"\u0000x"}]})",
         "<frames><frame>" + jsonElement("n", R"("a\u0000b\u0000")") +
             "</frame></frames><t><entry>" + jsonElement("x", R"("\u0000x")") + "</entry></t>",
         R"({"frames":[{"n":"a\u0000b\u0000"}],"t":[{"x":"\u0000x"}]})"},
        {"section names that are no element names",
         R"({"":"s","<xmlattr>":{"x":{"v":1}},"a b":[{"v":1}],"ok":[{"v":1}]})",
         "<ok><entry><v>1</v></entry></ok>",
         R"({"":"s","<xmlattr>":[{"v":"1"}],"a b":[{"v":"1"}],"ok":[{"v":"1"}]})",
         R"({"":"s","<xmlattr>":[{"v":"1"}],"a b":[{"v":"1"}]})"},
        {"keys of an object section are replaced anyway", R"({"s":{"a b":{"v":1},"!":{"w":2}}})",
         "<s><entry><w>2</w></entry><entry><v>1</v></entry></s>", R"({"s":[{"w":"2"},{"v":"1"}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        BremConfiguration configuration;
        load(configuration, c.document);
        // Must not alter the document, although the XML carries numbers as texts and object
        // sections as lists; the check below compares with the document as loaded.
        const auto xml = configuration.store();
        // Chooses the opening tag for the row: plain, or with the attribute that carries the
        // sections without a usable name. The attribute value is escaped here, so rows give it as
        // readable JSON.
        const std::string element =
            c.unnamed.empty() ? "<configuration>"
                              : "<configuration zelto-json=\"" + escaped(c.unnamed) + "\">";
        EXPECT_EQ(Common::textFromBytes(xml),
                  kDeclaration + element + c.configuration + "</configuration>");
        EXPECT_EQ(log.CountContaining("warning", ""), 0u);
        // What is written is what the store keeps: the document itself is not changed.
        EXPECT_EQ(json::parse(configuration.getValue({})), json::parse(c.document));

        // Recalled into a configuration that holds nothing, so whatever it contains afterwards
        // came from the XML.
        BremConfiguration recalled;
        recalled.recall(xml);
        EXPECT_EQ(json::parse(recalled.getValue({})), json::parse(c.recalled));
        // A project that is opened and saved again is written as it was.
        EXPECT_EQ(Common::textFromBytes(recalled.store()), Common::textFromBytes(xml));
    }
}

// Projects written before values were ever stored as JSON text hold no such attribute; they are
// read as they always were, attributes of their own included.
TEST(BremConfigurationStore, XmlWithoutJsonTextIsReadAsBefore) {
    // Pairs the content of the configuration element with the document it gives. Element text
    // loses outer spaces and has inner runs reduced to one, while attribute values keep theirs. An
    // empty element gives [] as a section, {} as a section's element and an empty text as a
    // member. Attributes and comments appear under the property tree's own keys, and attributes of
    // a section become an extra first element. Dots stay part of a name and do not split it into a
    // path.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"<frames><frame><id>4</id><name> Amp   one </name><e/></frame><frame/></frames>"
         "<ui_states><entry><id>1</id></entry></ui_states><w/>",
         R"({"frames":[{"e":"","id":"4","name":"Amp one"},{}],"ui_states":[{"id":"1"}],"w":[]})"},
        {"<frames><frame json=\"[1]\" a=\" x  y \"><v>2</v><!--note--></frame></frames>",
         R"({"frames":[{"<xmlattr>":{"a":" x  y ","json":"[1]"},"<xmlcomment>":"note","v":"2"}]})"},
        {"<s c=\"2\"><entry><v>1</v></entry></s>", R"({"s":[{"c":"2"},{"v":"1"}]})"},
        {"<a.b><entry><c.d>1</c.d></entry></a.b>", R"({"a.b":[{"c.d":"1"}]})"},
    };
    for (const auto& [content, recalled] : cases) {
        SCOPED_TRACE(content);
        BremConfiguration configuration;
        configuration.recall(
            Common::bytesFromText(kDeclaration + "<configuration>" + content + "</configuration>"));
        EXPECT_EQ(json::parse(configuration.getValue({})), json::parse(recalled));
    }
}

TEST(BremConfigurationStore, StorableNames) {
    // What counts is whether a name comes back whole from the reader, not whether XML permits it,
    // so 1x and a<b pass. Whitespace, a slash, a closing angle bracket or a question mark inside a
    // name rules it out, and so does an exclamation mark at the start, though x! is accepted.
    for (const std::string name : {"a", "frame", "1x", "a<b", "a&b", "a=b", "x!", "\xc3\xa9"}) {
        EXPECT_TRUE(BremConfiguration::storableName(name)) << name;
    }
    for (const std::string name : {"", "a b", "a\tb", "a\nb", "a\rb", "a\fb", "a\vb", "a/b", "a>b",
                                   "a?b", "!x", "<xmlattr>", "<xmlcomment>", "<xmltext>"}) {
        EXPECT_FALSE(BremConfiguration::storableName(name)) << name;
    }
    // The length is passed because a plain literal would end at the zero character and the test
    // would see just "a", which is storable.
    EXPECT_FALSE(BremConfiguration::storableName(std::string("a\0b", 3)));
}

TEST(BremConfigurationStore, RecallReadsElementsNestedUpToTheLimit) {
    BremConfiguration configuration;
    // Gives 64 levels: the configuration, s and 62 e elements. One level more is refused, see
    // AFailedRecallLeavesDocumentAndDirtyFlagAsTheyWere.
    configuration.recall(Common::bytesFromText(nestedConfiguration(64)));
    json expected = "x";
    // Runs 61 times for 62 e elements, because the outermost e is an element of the section array
    // and loses its name; the others remain as members.
    for (int i = 3; i < 64; ++i) expected = json{{"e", expected}};
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    EXPECT_EQ(json::parse(configuration.getValue({})), (json{{"s", json::array({expected})}}));
}

TEST(BremConfigurationNesting, JsonNestingWithinCountsArraysAndObjectsOutsideStrings) {
    struct Case {
        std::string text;
        std::size_t maxDepth;
        bool within;
    };
    // The text need not be valid JSON. Brackets inside strings do not count, an escaped quote does
    // not end a string, and an escaped backslash leaves the quote after it free to end one: in the
    // row with maxDepth 2 that starts with such a string, the brackets behind it count and reach
    // 3. Closing brackets without an opening one do not lower the depth below zero, so three of
    // them followed by three opening ones still give 3, not 0.
    const std::vector<Case> cases{
        {"", 0, true},
        {"1", 0, true},
        {"[]", 0, false},
        {"[]", 1, true},
        {"[[1],[2]]", 2, true},
        {"[[1],[2]]", 1, false},
        {R"({"a":[{}]})", 3, true},
        {R"({"a":[{}]})", 2, false},
        {R"(["[[[{{{"])", 1, true},
        {R"(["\"[[", "\\"])", 1, true},
        {R"(["\\", [[]]])", 2, false},
        {"]]][[", 2, true},
        {"]]][[[", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " within " + std::to_string(c.maxDepth));
        EXPECT_EQ(Common::jsonNestingWithin(c.text, c.maxDepth), c.within);
    }
}

// The nesting equals the argument: 3 gives [[[]]]. No scalars are involved, so such a value comes
// back from store and recall without any change to text.
std::string nestedArrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(BremConfigurationNesting, WritesDeeperThanTheLimitAreRefusedBeforeParsing) {
    const std::size_t limit = BremConfiguration::MaxNestingDepth;
    struct Case {
        std::string name;
        Segments segments;
        std::string body;
        bool post;
    };
    // One segment more than the limit, all named a. The document has no such path, yet the
    // expected error is the one for nesting, so the length of the path is checked before it is
    // followed.
    const Segments deepPath(limit + 1, "a");
    // The limit applies to the body and to the path. The object posted to the array adds one level
    // around limit arrays and so goes one too deep. The row of a million opening brackets is also
    // invalid JSON; that it gives the nesting error and not a parse error shows that the depth is
    // checked on the raw text first.
    const std::vector<Case> cases{
        {"put", {"a"}, nestedArrays(limit + 1), false},
        {"post", {"new"}, nestedArrays(limit + 1), true},
        {"post to array", {"a"}, "{\"x\":" + nestedArrays(limit) + "}", true},
        {"unparsable", {"a"}, std::string(1'000'000, '['), false},
        {"deep path", deepPath, "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BremConfiguration configuration;
        load(configuration, R"({"a":[]})");
        try {
            if (c.post) {
                configuration.postValue(c.segments, c.body);
            } else {
                configuration.putValue(c.segments, c.body);
            }
            ADD_FAILURE() << "written";
        } catch (const BRAL::BRALBadRequestException& error) {
            EXPECT_STREQ(error.what(), "JSON nested too deeply.");
        }
        // Compared as text, which works because the loaded document is already in the form the
        // library dumps.
        EXPECT_EQ(configuration.getValue({}), R"({"a":[]})");
        // A refused write is no change.
        EXPECT_FALSE(configuration.isDirty());
    }

    // At the limit the body is taken, and the document can still be stored.
    BremConfiguration configuration;
    load(configuration, R"({"a":[],"b":{}})");
    configuration.putValue({"a"}, nestedArrays(limit));
    // The object adds one level to limit - 1 arrays, so the body is exactly at the limit. The
    // array that the post wraps around it and the levels of b and c above are not counted against
    // it, which is how a document can become deeper than a single write may be.
    configuration.postValue({"b", "c"}, "{\"x\":" + nestedArrays(limit - 1) + "}");
    EXPECT_EQ(json::parse(configuration.getValue({"a"})), json::parse(nestedArrays(limit)));
    BremConfiguration recalled;
    recalled.recall(configuration.store());
    // Compares the section a alone, since b is an object and would come back as an array.
    EXPECT_EQ(json::parse(recalled.getValue({"a"})), json::parse(nestedArrays(limit)));
}

// Writes nest values at most MaxStoredNesting deep; such a document is stored in elements as far
// as the reader's bound on elements allows, and as JSON text below, and recalled whole.
TEST(BremConfigurationNesting, TheDeepestDocumentWritesCanBuildIsStoredAndRecalled) {
    const std::size_t limit = BremConfiguration::MaxNestingDepth;
    // Objects `limit` deep; below the innermost, a post wraps a body `limit` deep in an array.
    std::string objects = "{}";
    // Starts from one object and wraps it limit - 1 times, which gives limit levels in total, the
    // most a single body may have.
    for (std::size_t i = 1; i < limit; ++i) objects = R"({"a":)" + objects + "}";
    BremConfiguration configuration;
    configuration.putValue({}, objects);
    // Follows the limit - 1 members named a down to the innermost, empty object. With b added the
    // path has limit segments, the length that is still accepted.
    Segments path(limit - 1, "a");
    path.push_back("b");
    // Adds to the limit objects one array made by the post and a body that is itself limit levels
    // deep, which comes to 2 * limit + 1 levels.
    configuration.postValue(path, R"({"x":)" + nestedArrays(limit - 1) + "}");
    const json document = json::parse(configuration.getValue({}));
    // Together with the next assertion this pins the depth to exactly MaxStoredNesting. If the
    // constants are changed independently of each other, the test stops here instead of checking a
    // document that is no longer the deepest.
    ASSERT_TRUE(Common::jsonNestingWithin(document.dump(), BremConfiguration::MaxStoredNesting));
    ASSERT_FALSE(
        Common::jsonNestingWithin(document.dump(), BremConfiguration::MaxStoredNesting - 1));

    const auto xml = configuration.store();
    // Elements cannot reach this depth, so part of the document must have gone into the JSON text
    // attribute; otherwise the test would not exercise the change from one form to the other.
    EXPECT_NE(Common::textFromBytes(xml).find("zelto-json"), std::string::npos);
    BremConfiguration recalled;
    recalled.recall(xml);
    // The section is an object: it comes back as the array of its member value, with the id
    // that the post added as text.
    json expected = {{"a", json::array({document["a"]["a"]})}};
    std::string inner;
    // The value placed in the array is the third object from the outside, so limit - 3 further
    // steps lead to the innermost one.
    for (std::size_t i = 3; i < limit; ++i) inner += "/a";
    const json::json_pointer id("/a/0" + inner + "/b/0/id");
    // Confirms that the pointer meets the id given by the post. Without this, a wrong pointer
    // could let the assignment below create a new member unnoticed.
    ASSERT_EQ(expected.at(id), 1);
    expected[id] = "1";
    EXPECT_EQ(json::parse(recalled.getValue({})), expected);

    // JSON text as deep as the bound is read (one level deeper is not, see
    // AFailedRecallLeavesDocumentAndDirtyFlagAsTheyWere).
    const std::string deepest = nestedArrays(BremConfiguration::MaxStoredNesting);
    BremConfiguration atTheBound;
    atTheBound.recall(Common::bytesFromText("<configuration><s zelto-json=\"" + deepest +
                                            "\"/></configuration>"));
    // The bound applies to the JSON text by itself, without the elements around it, so a text of
    // exactly MaxStoredNesting levels is read and answered unchanged.
    EXPECT_EQ(atTheBound.getValue({"s"}), deepest);
}

TEST(BremConfigurationSweeps, AddSweepStoresTextsWithOneDecimalAndLeavesDirtyAlone) {
    BremConfiguration configuration;
    // Shows what a stored sweep consists of: resistances and phases of different lengths are kept
    // as they are, the given frequencies are dropped, and a negative timestamp is kept as text.
    // 0.05 is rounded to 0.1.
    configuration.addSweep("12", {{8.0f, 8.14f, 8.26f}, {-1.0f, 0.05f}, {99, 98, 97}, -5});
    // This sweep has no phases and the next one no resistances. Neither is stored, so channel 13
    // does not appear in the document below.
    configuration.addSweep("13", {{1.0f}, {}, {}, 1});
    configuration.addSweep("13", {{}, {1.0f}, {}, 1});
    EXPECT_FALSE(configuration.isDirty());
    EXPECT_EQ(configuration.getValue({}),
              R"({"impedance_sweeps":[{"channel_id":"12","phases":"-1.0 0.1",)"
              R"("resistances":"8.0 8.1 8.3","timestamp":"-5"}]})");

    // A failed write is no change; a sweep added after a change does not clear it.
    EXPECT_THROW(configuration.putValue({"x"}, "1"), BRAL::URLNotFoundException);
    EXPECT_FALSE(configuration.isDirty());
    // A put does not create members, so this relies on the history added above. It sets the dirty
    // flag, and the following addSweep must leave it set.
    configuration.putValue({"impedance_sweeps"}, "[]");
    configuration.addSweep("12", {{1.0f}, {2.0f}, {}, 3});
    EXPECT_TRUE(configuration.isDirty());
}

// Covers a history that is an object, one that is a text, and a document that is an array and
// cannot have the section. Adding must log one warning and change nothing, and reading must give
// an empty list instead of throwing, even though the object form contains an entry for channel 1.
TEST(BremConfigurationSweeps, AHistoryThatIsNoArrayTakesNoSweepAndGivesNone) {
    for (const std::string document : {R"({"impedance_sweeps":{"a":{"channel_id":"1"}}})",
                                       R"({"impedance_sweeps":"x"})", "[1]"}) {
        SCOPED_TRACE(document);
        LogCapture log;
        BremConfiguration configuration;
        load(configuration, document);
        configuration.addSweep("1", {{1.0f}, {2.0f}, {}, 3});
        EXPECT_EQ(configuration.getValue({}), json::parse(document).dump());
        EXPECT_EQ(log.Count("warning", "Unable to store impedance sweep for channel ID = 1"), 1u);
        EXPECT_TRUE(configuration.sweepsFor("1").empty());
    }
}

void expectSweeps(const std::vector<ImpedanceSweep>& actual,
                  const std::vector<ImpedanceSweep>& expected) {
    // Stops before the loop if the counts differ, because the loop uses one index for both lists.
    // The assertion leaves this helper but not the test that called it.
    ASSERT_EQ(actual.size(), expected.size());
    // A lambda of its own, so that a difference in length ends the comparison of that one list and
    // the remaining lists of the sweep are still compared.
    const auto expectValues = [](const std::vector<float>& a, const std::vector<float>& e) {
        ASSERT_EQ(a.size(), e.size());
        // Allows a small difference, since angles are computed and the tables give them with four
        // decimals, such as 53.1301.
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], e[i], 1e-3) << i;
    };
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("sweep " + std::to_string(i));
        expectValues(actual[i].resistances, expected[i].resistances);
        expectValues(actual[i].phases, expected[i].phases);
        expectValues(actual[i].frequencies, expected[i].frequencies);
        EXPECT_EQ(actual[i].timestamp, expected[i].timestamp);
    }
}

TEST(BremConfigurationSweeps, SweepsForReadsEveryStoredForm) {
    struct Case {
        std::string name;
        std::string history;
        std::vector<ImpedanceSweep> expected;  // of channel "5"
    };
    // A dc point goes first with phase 0 and frequency 0, and the others follow from 21 on by
    // position. Real and imaginary parts 3 and 4 give resistance 5 at 53.13 degrees, -3 and 0 give
    // 3 at 180; they are used when resistances and phases are not both present. Lists of uneven
    // length are cut to the shorter. The channel id must be a text, so the entry with the number 5
    // is passed over, while a number is accepted for the dc resistance and the timestamp. A
    // missing timestamp gives 0.
    const std::vector<Case> cases{
        {"dc point first",
         R"([{"channel_id":"5","dc_resistance":"7.5","resistances":"8 9 10","phases":"1 2 3",)"
         R"("timestamp":"100"}])",
         {{{7.5f, 8, 9, 10}, {0, 1, 2, 3}, {0, 21, 22, 23}, 100}}},
        {"legacy reals and imags",
         R"([{"channel_id":"5","reals":"3 0","imags":"4 2"}])",
         {{{5, 2}, {53.1301f, 90}, {21, 22}, 0}}},
        {"resistances before reals",
         R"([{"channel_id":"5","resistances":"1","phases":"2","reals":"3","imags":"4"}])",
         {{{1}, {2}, {21}, 0}}},
        {"reals when phases are missing",
         R"([{"channel_id":"5","resistances":"1","reals":"-3","imags":"0"}])",
         {{{3}, {180}, {21}, 0}}},
        {"runs of spaces and uneven lengths",
         R"([{"channel_id":"5","resistances":"  1.5   2 3 ","phases":"4 5"}])",
         {{{1.5f, 2}, {4, 5}, {21, 22}, 0}}},
        {"numbers instead of texts",
         R"([{"channel_id":"5","dc_resistance":7.5,"timestamp":42}])",
         {{{7.5f}, {0}, {0}, 42}}},
        {"only the channel's entries, in order",
         R"([{"channel_id":"6","timestamp":"1"},{"channel_id":5,"timestamp":"2"},7,)"
         R"({"timestamp":"3"},{"channel_id":"5","timestamp":"4"},)"
         R"({"channel_id":"5","timestamp":"5"}])",
         {{{}, {}, {}, 4}, {{}, {}, {}, 5}}},
        {"no history", "null", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        BremConfiguration configuration;
        load(configuration, R"({"impedance_sweeps":)" + c.history + "}");
        expectSweeps(configuration.sweepsFor("5"), c.expected);
        // Forms that are accepted, and entries that are passed over, cause no warning; that is
        // kept for entries of the channel whose numbers cannot be read.
        EXPECT_EQ(log.CountContaining("warning", "impedance sweep"), 0u);
    }
}

TEST(BremConfigurationSweeps, PointsBeyondTheFrequencyTableAreCut) {
    std::string values;
    // The values are their own positions, so the last one that remains shows where the list was
    // cut. The space left at the end of the text must not count as a further value.
    for (int i = 0; i < 150; ++i) values += std::to_string(i) + " ";
    BremConfiguration configuration;
    load(configuration,
         json{{"impedance_sweeps",
               json::array({{{"channel_id", "5"}, {"resistances", values}, {"phases", values}}})}}
             .dump());
    const auto sweeps = configuration.sweepsFor("5");
    ASSERT_EQ(sweeps.size(), 1u);
    // Of 150 points 148 remain, with the values 0 to 147: the points at the end are dropped
    // because no frequency belongs to them. All three lists must be cut alike, or their indexes
    // would no longer match.
    ASSERT_EQ(sweeps[0].frequencies.size(), 148u);
    EXPECT_EQ(sweeps[0].frequencies.front(), 21.0f);
    EXPECT_EQ(sweeps[0].frequencies[50], 216.0f);
    EXPECT_EQ(sweeps[0].frequencies.back(), 19313.0f);
    EXPECT_EQ(sweeps[0].resistances.back(), 147.0f);
    EXPECT_EQ(sweeps[0].phases.size(), 148u);
}

TEST(BremConfigurationSweeps, EntriesWithUnreadableNumbersAreLoggedAndSkipped) {
    // One number that cannot be read costs the whole entry, not just the point. Besides plain
    // words there are values beyond the range: 1e39 is too large for a float, 1e400 for a double,
    // and the long timestamp for any 64-bit integer. The timestamp true shows that a boolean does
    // not pass as a number.
    const std::vector<std::string> badEntries{
        R"({"channel_id":"5","dc_resistance":"abc"})",
        R"({"channel_id":"5","dc_resistance":"1e39"})",
        R"({"channel_id":"5","dc_resistance":{"v":1}})",
        R"({"channel_id":"5","resistances":"1 x","phases":"1 2"})",
        R"({"channel_id":"5","resistances":"1","phases":"1e400"})",
        R"({"channel_id":"5","resistances":"1e39","phases":"0"})",
        R"({"channel_id":"5","reals":"1 2","imags":"1 y"})",
        R"({"channel_id":"5","timestamp":"99999999999999999999"})",
        R"({"channel_id":"5","timestamp":"soon"})",
        R"({"channel_id":"5","timestamp":true})",
    };
    for (const auto& bad : badEntries) {
        SCOPED_TRACE(bad);
        LogCapture log;
        BremConfiguration configuration;
        // A good entry follows the bad one, to show that reading goes on after the warning.
        load(configuration, R"({"impedance_sweeps":[)" + bad +
                                R"(,{"channel_id":"5","resistances":"2","phases":"3"}]})");
        expectSweeps(configuration.sweepsFor("5"), {{{2}, {3}, {21}, 0}});
        EXPECT_EQ(log.Count("warning", "Unable to parse impedance sweep for channel ID = 5"), 1u);
    }
}

TEST(BremConfigurationSweeps, SweepsSurviveStoreAndRecall) {
    BremConfiguration configuration;
    // The sweep comes back with 8.1 for 8.14 and with frequencies 21 and 22 for 5000 and 6000,
    // since resistances are rounded when added and frequencies are assigned by position when read.
    configuration.addSweep("5", {{8.14f, 9}, {1, -2}, {5000, 6000}, 77});
    configuration.addSweep("6", {{1}, {1}, {}, 1});
    BremConfiguration recalled;
    recalled.recall(configuration.store());
    // The original gives the same values as the recalled one, so the loss of precision happens in
    // addSweep() and not on the way through the XML.
    for (auto* store : {&configuration, &recalled}) {
        expectSweeps(store->sweepsFor("5"), {{{8.1f, 9}, {1, -2}, {21, 22}, 77}});
    }
}

// Measurements belong to the project they were taken in: a recall brings the recalled project's
// history in place of the running one's, also when it has none.
TEST(BremConfigurationSweeps, ARecallReplacesTheHistoryWithTheRecalledProjectsOwn) {
    struct Case {
        std::string name;
        std::string sections;  // the content of the recalled configuration element
        std::string document;  // afterwards
        std::vector<ImpedanceSweep> sweepsOf6;
    };
    // The history differs from other sections when the XML does not mention it: kept stays, while
    // the running sweeps are removed. Without any history the section is absent afterwards; with
    // an empty element it is there as an empty array.
    const std::vector<Case> cases{
        {"no history",
         "<notes><entry><v>1</v></entry></notes>",
         R"({"kept":[{"v":1}],"notes":[{"v":"1"}]})",
         {}},
        {"an empty history",
         "<impedance_sweeps/>",
         R"({"impedance_sweeps":[],"kept":[{"v":1}]})",
         {}},
        {"a history of its own",
         "<impedance_sweeps><entry><channel_id>6</channel_id><phases>1</phases>"
         "<resistances>2</resistances><timestamp>9</timestamp></entry></impedance_sweeps>",
         R"({"impedance_sweeps":[{"channel_id":"6","phases":"1","resistances":"2",)"
         R"("timestamp":"9"}],"kept":[{"v":1}]})",
         {{{2}, {1}, {21}, 9}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BremConfiguration configuration;
        load(configuration, R"({"kept":[{"v":1}]})");
        configuration.addSweep("5", {{1}, {2}, {}, 3});
        // Channel 6 has a running sweep as well as a recalled one in the last row. Just the
        // recalled one may remain, so the two histories must not be joined.
        configuration.addSweep("6", {{4}, {5}, {}, 6});
        configuration.recall(
            Common::bytesFromText("<configuration>" + c.sections + "</configuration>"));
        EXPECT_TRUE(configuration.sweepsFor("5").empty());
        expectSweeps(configuration.sweepsFor("6"), c.sweepsOf6);
        EXPECT_EQ(json::parse(configuration.getValue({})), json::parse(c.document));
    }
}

TEST(BremConfigurationSweeps, ClearingTheHistoryLeavesTheOtherSectionsAndTheDirtyFlag) {
    for (const bool dirty : {false, true}) {
        SCOPED_TRACE(dirty ? "dirty" : "clean");
        BremConfiguration configuration;
        load(configuration, R"({"kept":[{"v":1}]})");
        configuration.addSweep("5", {{1}, {2}, {}, 3});
        // The element already there has no id, so the new one gets id 1. The post sets the flag,
        // which clearing the sweeps must then leave set.
        if (dirty) configuration.postValue({"kept"}, "{}");
        configuration.clearSweeps();
        EXPECT_TRUE(configuration.sweepsFor("5").empty());
        // The section is removed, not left as an empty array.
        EXPECT_EQ(json::parse(configuration.getValue({})),
                  dirty ? json::parse(R"({"kept":[{"v":1},{"id":1}]})")
                        : json::parse(R"({"kept":[{"v":1}]})"));
        EXPECT_EQ(configuration.isDirty(), dirty);
        // Sweeps measured afterwards start a new history.
        configuration.addSweep("5", {{7}, {8}, {}, 9});
        expectSweeps(configuration.sweepsFor("5"), {{{7}, {8}, {21}, 9}});
    }
    BremConfiguration empty;
    empty.clearSweeps();
    // Clearing a document that is still null must not turn it into an object.
    EXPECT_EQ(empty.getValue({}), "null");
}

TEST(ImpedanceSweepJson, LatestSweepIsTheFirstWithTheGreatestTimestamp) {
    EXPECT_EQ(BRAL::latestSweepJson({}), json::array());
    // Two sweeps share the greatest timestamp 30; the earlier one in the list must win.
    const std::vector<ImpedanceSweep> sweeps{
        {{1}, {0}, {21}, 10}, {{2, 0.1f}, {0, 0}, {21, 22}, 30}, {{3}, {0}, {21}, 30}};
    // The answer holds the resistances of that sweep and nothing else. The float 0.1 widened to
    // double differs from the double 0.1, so the expected value has to take the same way through
    // float.
    EXPECT_EQ(BRAL::latestSweepJson(sweeps), json::array({2.0, static_cast<double>(0.1f)}));
}

TEST(ImpedanceSweepJson, AllSweepsListsTheValuesOfEachSweepWithoutTimestamps) {
    EXPECT_EQ(BRAL::allSweepsJson({}).dump(), "[]");
    // The second sweep has no points and must still be listed, with three empty arrays. The digits
    // expected for 0.1 are those of the float after widening to double.
    const std::vector<ImpedanceSweep> sweeps{{{7.5f, 0.1f}, {0, -45}, {0, 21}, 10},
                                             {{}, {}, {}, 20}};
    EXPECT_EQ(BRAL::allSweepsJson(sweeps).dump(),
              R"([{"frequencies":[0.0,21.0],"phases":[0.0,-45.0],)"
              R"("resistances":[7.5,0.10000000149011612]},)"
              R"({"frequencies":[],"phases":[],"resistances":[]}])");
}

TEST(BremConfigurationConcurrency, ConcurrentWritesGetDistinctIdsAndAreNeverLostByAStore) {
    BremConfiguration configuration;
    load(configuration, R"({"a":[]})");
    constexpr int kWriters = 4;
    constexpr int kPosts = 100;
    // Read by the storing thread while this thread clears it, hence atomic.
    std::atomic<bool> writing{true};
    // Written by the storing thread and read here after it has been joined, so it needs no lock.
    std::string lastStored;
    std::thread storer([&] {
        while (writing) lastStored = Common::textFromBytes(configuration.store());
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&] {
            // The order matters for the final check. The post comes after the sweep and sets the
            // flag again, so if the flag is clear at the end, the last store that cleared it must
            // have seen that post and the sweep before it.
            for (int i = 0; i < kPosts; ++i) {
                // A sweep does not mark the document dirty; the post after it does.
                configuration.addSweep("1", {{1}, {1}, {}, i});
                configuration.postValue({"a"}, "{}");
            }
        });
    }
    for (auto& writer : writers) writer.join();
    // Cleared once the writers have finished, so stores run alongside the writes for as long as
    // these last. It must come before the join, as the storing loop would otherwise not end.
    writing = false;
    storer.join();

    // A store that took in every write may clear the flag; otherwise it must still be set.
    const bool dirty = configuration.isDirty();
    const std::string final = Common::textFromBytes(configuration.store());
    if (!dirty) {
        // A clear flag claims that everything is saved. The last stored text must then equal a
        // fresh one; a difference would mean that a write slipped in between writing the text and
        // clearing the flag.
        EXPECT_EQ(lastStored, final);
    }
    std::set<std::string> ids;
    for (const auto& element : json::parse(configuration.getValue({"a"}))) {
        ids.insert(element["id"].dump());
    }
    // The set folds equal ids into one, so 4 writers with 100 posts must give 400 entries. A
    // smaller number means that two posts drew the same id or that an element was lost.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kWriters * kPosts));
    // The writers use the same channel and the same timestamps 0 to 99, so this also requires that
    // sweeps with equal channel and timestamp are kept side by side.
    EXPECT_EQ(configuration.sweepsFor("1").size(), static_cast<std::size_t>(kWriters * kPosts));
}

}  // namespace
