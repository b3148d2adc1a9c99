/*
 * Reads the login name from the environment once, at construction, and hashes it into an ID that
 * stays fixed for the object's life.
 */
#include "configuration/BRALSessionInfo.hpp"

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/string_generator.hpp>
#include <cstdlib>

#include "Logger.hpp"
#include "device/ZeltoIDGenerator.hpp"

namespace BRAL {

std::string BRALSessionInfo::userIdOf(const std::string& userName) {
    // Changing this namespace would give every login name a different ID.
    static const boost::uuids::uuid kNamespace =
        boost::uuids::string_generator()("02010101-0101-0101-0100-010203040506");
    return Common::uuidToText(boost::uuids::name_generator_sha1(kNamespace)(userName));
}

BRALSessionInfo::BRALSessionInfo() {
    const char* user = std::getenv("USERNAME");
    // Only an unset variable gives the plain text; an empty name is still hashed.
    userId_ = std::make_shared<const std::string>(user ? userIdOf(user) : "unknown");
    ZLOG(Logger::LogLevel::Info) << "BRAL Session created, Session User ID: '" << *userId_ << "'";
}

}  // namespace BRAL
