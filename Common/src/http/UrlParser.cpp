/*
 * Splits a request target into path segments and query entries. The target is cut at its last "?",
 * then the path at each "/" and the query at each "&". Percent escapes are left as they are.
 */
#include "http/UrlParser.hpp"

#include <boost/regex.hpp>

namespace Common {

namespace {

// Empty pieces are dropped, so "/a//b" split at "/" gives "a" and "b". After the last piece start
// becomes size + 1, which ends the loop.
std::vector<std::string> splitNonEmpty(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    while (start <= text.size()) {
        auto end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) pieces.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return pieces;
}

}  // namespace

ParsedUrl parseUrl(const std::string& destination) {
    static const boost::regex pathAndQuery("^(.*)\\?(.*)$");
    static const boost::regex keyAndValue("^(.*)=(.*)$");

    std::string path = destination;
    std::string queryText;
    boost::smatch match;
    if (boost::regex_match(destination, match, pathAndQuery)) {
        path = match[1].str();
        queryText = match[2].str();
    }

    ParsedUrl result;
    for (const auto& piece : splitNonEmpty(queryText, '&')) {
        boost::smatch pieceMatch;
        if (boost::regex_match(piece, pieceMatch, keyAndValue)) {
            result.query[pieceMatch[1].str()] = pieceMatch[2].str();
        } else {
            // A piece without "=" is kept as a key with an empty value, so its presence can still
            // be tested.
            result.query[piece] = std::string();
        }
    }
    result.segments = splitNonEmpty(path, '/');
    return result;
}

}  // namespace Common
