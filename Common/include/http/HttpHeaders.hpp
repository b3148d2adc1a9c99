#pragma once

#include <cstddef>
#include <string>

#include "http/RequestResult.hpp"

namespace Common {

// The four CORS headers every API answer carries, always in this order.
HttpHeaders corsHeaders();
// "Content-Type" = type, "Content-Length" = length.
HttpHeaders contentHeaders(const std::string& type, std::size_t length);
HttpHeaders jsonHeaders(std::size_t length);
// Plain text; the content type is written without a semicolon, as clients expect it.
HttpHeaders textHeaders(std::size_t length);
HttpHeaders toHeaders(const HttpHeaders& pairs);
// Download headers put into a RequestResult by routers.
HttpHeaders attachmentHeaders(const std::string& fileName);
// The "Content-Disposition" value of a download named `fileName`: the quoted name as it is when it
// holds only printable ASCII other than '"' and '\\', otherwise an ASCII fallback and the UTF-8
// name in the extended form (filename*=UTF-8''...).
std::string contentDisposition(const std::string& fileName);
// `text` with every control character other than a tab replaced by a space, so that it can go
// into a header line as a name or value and never ends the line or starts another.
std::string safeHeaderText(std::string text);

// Appends `more` to `headers`.
void appendHeaders(HttpHeaders& headers, const HttpHeaders& more);

}  // namespace Common
