#pragma once

#include <cstdint>
#include <string>

namespace BackendService {

// How many body bytes a request may carry, by what it asks for. Every body is held whole before
// its handler reads it, and what reading it costs grows with it, so each kind of route gets the
// limit its real bodies need; larger bodies are answered 413 once the header is in, before any of
// the body is read.

// Project packages (POST /api/v1/system, POST /bral/api/system, also ?format=legacy). A stored
// package of 200 amplifiers with their device blocks takes 2.35 MB, so 1000 amplifiers take about
// 12 MB; the rest leaves room for some 20 000 stored impedance sweeps (2.3 KB each in a package).
inline constexpr std::uint64_t kPackageBodyBytes = 64ULL * 1024 * 1024;
// Every other body: JSON of the device interface and of the application's configuration. The
// largest real ones are whole configuration sections and settings, well below 2 MB for 1000
// amplifiers; parsed JSON takes up to some 30 times its text.
inline constexpr std::uint64_t kJsonBodyBytes = 8ULL * 1024 * 1024;

// The limit for a request of `method` to `destination` (the request target: its path segments as
// the connection handlers parse them, the query ignored).
std::uint64_t requestBodyLimit(const std::string& method, const std::string& destination);

}  // namespace BackendService
