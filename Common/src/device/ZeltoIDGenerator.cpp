#include "device/ZeltoIDGenerator.hpp"

#include <algorithm>
#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <stdexcept>

#include "Logger.hpp"

namespace Common {

namespace {

// 01010101-0101-0101-0100-010203040506
constexpr boost::uuids::uuid kDeviceNamespace = {{0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
                                                  0x01, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};

// The length of the UUID form that `text` starts with: 32 digits, with or without the four dashes
// (told by a dash after the eighth digit), with or without braces. What follows is not examined.
std::size_t uuidFormLength(const std::string& text) {
    const bool braced = !text.empty() && text.front() == '{';
    const std::size_t firstDash = braced ? 9 : 8;
    const bool dashed = text.size() > firstDash && text[firstDash] == '-';
    return 32 + (dashed ? 4 : 0) + (braced ? 2 : 0);
}

}  // namespace

boost::uuids::uuid deviceIdFromText(const std::string& text) {
    const boost::uuids::uuid id = boost::uuids::name_generator_sha1(kDeviceNamespace)(text);
    ZLOG(Logger::LogLevel::Trace) << "Generated Device ID [" << uuidToText(id) << "] from '" << text
                                  << "'";
    return id;
}

boost::uuids::uuid randomUuid() {
    // One generator per thread, seeded once from the system's entropy: seeding it takes 2.5 KB of
    // entropy and a system call, far more than a UUID (a project recall makes thousands).
    thread_local boost::uuids::random_generator_mt19937 generator;
    return generator();
}

std::string uuidToText(const boost::uuids::uuid& uuid) {
    return boost::uuids::to_string(uuid);
}

boost::uuids::uuid uuidFromText(const std::string& text) {
    try {
        // The generator itself would reject anything after the UUID, so it sees only the UUID form.
        const std::size_t length = std::min(text.size(), uuidFormLength(text));
        return boost::uuids::string_generator()(text.begin(), text.begin() + length);
    } catch (const std::runtime_error&) {
        throw std::invalid_argument("Invalid UUID");
    }
}

}  // namespace Common
