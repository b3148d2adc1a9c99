// Splits arbitrary bytes as a request destination.
//
// Checks, against a plain reading of the rules in UrlParser.hpp: the path is everything before
// the last '?', its segments are the non-empty pieces between '/' (none holds a '/', none is
// empty, joined they give the path without its slashes); the query is everything after the last
// '?', split at '&' into non-empty parameters, each with its value after its last '=' (a later
// parameter with the same key wins). Nothing is percent-decoded, so every segment, key and value
// is a piece of the input as sent. The parser documents no exception: none may escape.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/UrlParser.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

std::vector<std::string> nonEmptyPieces(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string piece;
    for (const char c : text) {
        if (c == separator) {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string destination(reinterpret_cast<const char*>(data), size);
    Common::ParsedUrl parsed;
    try {
        parsed = Common::parseUrl(destination);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "exception: %s\n", error.what());
        fail("parseUrl raised an exception");
    } catch (...) {
        fail("parseUrl raised a non-standard exception");
    }

    const auto questionMark = destination.rfind('?');
    const std::string path = destination.substr(0, questionMark);
    const std::string queryText =
        questionMark == std::string::npos ? std::string() : destination.substr(questionMark + 1);

    std::string joined;
    for (const auto& segment : parsed.segments) {
        if (segment.empty()) fail("an empty segment");
        if (segment.find('/') != std::string::npos) fail("a segment holds '/'");
        if (path.find(segment) == std::string::npos) fail("a segment that is not in the path");
        joined += segment;
    }
    std::string pathWithoutSlashes;
    for (const char c : path) {
        if (c != '/') pathWithoutSlashes += c;
    }
    if (joined != pathWithoutSlashes) fail("the segments do not make up the path");
    if (parsed.segments != nonEmptyPieces(path, '/'))
        fail("segments differ from the path's pieces");

    std::unordered_map<std::string, std::string> query;
    for (const auto& parameter : nonEmptyPieces(queryText, '&')) {
        const auto equals = parameter.rfind('=');
        if (equals == std::string::npos) {
            query[parameter] = std::string();
        } else {
            query[parameter.substr(0, equals)] = parameter.substr(equals + 1);
        }
    }
    if (parsed.query != query) fail("query differs from the parameters after the last '?'");
    for (const auto& [key, value] : parsed.query) {
        if (key.find('&') != std::string::npos || value.find('&') != std::string::npos) {
            fail("a query key or value holds '&'");
        }
        if (value.find('=') != std::string::npos) fail("a query value holds '='");
    }

    // The same destination always splits the same way.
    const auto again = Common::parseUrl(destination);
    if (again.segments != parsed.segments || again.query != parsed.query) fail("not deterministic");
    return 0;
}
