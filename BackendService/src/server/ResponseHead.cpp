/*
 * Builds the text of an answer's head in one pass over the headers and notes on the way how the
 * body's end can be told.
 */
#include "server/ResponseHead.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <exception>

#include "http/HttpHeaders.hpp"

namespace BackendService {

namespace http = boost::beast::http;

ResponseHead responseHead(int status, const Common::HttpHeaders& headers) {
    ResponseHead head;
    head.bytes = "HTTP/1.1 " + std::to_string(status) + " ";
    head.bytes += std::string(http::obsolete_reason(static_cast<http::status>(status)));
    head.bytes += "\r\n";
    for (const auto& [name, value] : headers) {
        head.bytes += Common::safeHeaderText(name);
        head.bytes += ": ";
        head.bytes += Common::safeHeaderText(value);
        head.bytes += "\r\n";
        if (boost::beast::iequals(name, "Content-Length")) {
            try {
                head.contentLength = std::stoull(value);
            } catch (const std::exception&) {
                // Reached when the value does not start with a number or is too large. A length
                // from an earlier header stays: "5" followed by "x" leaves 5 with closes set.
                head.closes = true;
            }
        } else if (boost::beast::iequals(name, "Connection") &&
                   boost::beast::iequals(value, "close")) {
            head.closes = true;
        }
    }
    head.bytes += "\r\n";
    return head;
}

}  // namespace BackendService
