#pragma once

#include <cstddef>
#include <string>

#include "RequestResult.hpp"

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

// Appends `more` to `headers`.
void appendHeaders(HttpHeaders& headers, const HttpHeaders& more);

}  // namespace Common
