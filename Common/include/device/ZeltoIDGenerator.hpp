#pragma once

#include <boost/uuid/uuid.hpp>
#include <string>

namespace Common {

// The UUID of a device, derived from its identifier text: a version 5 (SHA-1, name-based) UUID in
// the fixed device namespace, so the same device gets the same UUID in every run and project.
boost::uuids::uuid deviceIdFromText(const std::string& text);

// A fresh version 4 random UUID, for device instances and connections.
boost::uuids::uuid randomUuid();

// Canonical lower-case 8-4-4-4-12 text.
std::string uuidToText(const boost::uuids::uuid& uuid);

// Parses 32 hexadecimal digits of either case, undashed or dashed 8-4-4-4-12, optionally in
// braces; text after the UUID is ignored. Throws std::invalid_argument("Invalid UUID").
boost::uuids::uuid uuidFromText(const std::string& text);

}  // namespace Common
