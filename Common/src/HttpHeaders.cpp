/*
 * Builds header lists for HTTP answers. The builders return their lists by value, and
 * appendHeaders joins two of them in order without looking for names that are already present.
 */
#include "HttpHeaders.hpp"

namespace Common {

HttpHeaders corsHeaders() {
    return {
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "OPTIONS,PUT,GET,POST,DELETE"},
        {"Access-Control-Allow-Headers",
         "Origin, X-Requested-With, Content-Type, Accept, Key, X-Zelto-Event-Connection-ID"},
        {"Access-Control-Expose-Headers", "*"},
    };
}

// The length is the body's size in bytes, as HTTP counts it, not in characters: a UTF-8 "é" adds
// two.
HttpHeaders contentHeaders(const std::string& type, std::size_t length) {
    return {{"Content-Type", type}, {"Content-Length", std::to_string(length)}};
}

HttpHeaders jsonHeaders(std::size_t length) {
    return contentHeaders("application/json", length);
}

HttpHeaders textHeaders(std::size_t length) {
    return contentHeaders("text/plain charset=UTF-8", length);
}

HttpHeaders toHeaders(const HttpHeaders& pairs) {
    return pairs;
}

HttpHeaders attachmentHeaders(const std::string& fileName) {
    return {{"ContentType", "application/octet-stream"},
            {"Content-Disposition", "attachment; filename = \"" + fileName + "\""}};
}

void appendHeaders(HttpHeaders& headers, const HttpHeaders& more) {
    headers.insert(headers.end(), more.begin(), more.end());
}

}  // namespace Common
