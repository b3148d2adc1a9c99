#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "DnsSd/Name.hpp"

namespace DnsSd {

// DNS message (RFC 1035) as multicast DNS (RFC 6762) uses it.

namespace RecordType {
constexpr std::uint16_t A = 1;
constexpr std::uint16_t PTR = 12;
constexpr std::uint16_t TXT = 16;
constexpr std::uint16_t AAAA = 28;
constexpr std::uint16_t SRV = 33;
constexpr std::uint16_t ANY = 255;
}  // namespace RecordType

constexpr std::uint16_t kClassIn = 1;

// Header flags.
constexpr std::uint16_t kFlagResponse = 0x8000;       // QR
constexpr std::uint16_t kFlagAuthoritative = 0x0400;  // AA
constexpr std::uint16_t kFlagTruncated = 0x0200;      // TC

struct Question {
    Name name;
    std::uint16_t type = RecordType::PTR;
    std::uint16_t qclass = kClassIn;  // without the top bit
    bool unicastResponse = false;     // the QU bit (top bit of the class)

    friend bool operator==(const Question&, const Question&) = default;
};

struct SrvData {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    Name target;

    friend bool operator==(const SrvData&, const SrvData&) = default;
};

// The character strings of a TXT record, each at most 255 bytes.
struct TxtData {
    std::vector<std::string> strings;

    friend bool operator==(const TxtData&, const TxtData&) = default;
};

// Rdata of a type this codec does not interpret, kept as it came.
struct RawData {
    std::vector<std::uint8_t> bytes;

    friend bool operator==(const RawData&, const RawData&) = default;
};

// PTR: Name; SRV: SrvData; TXT: TxtData; A: address_v4; every other type: RawData.
using RecordData = std::variant<RawData, Name, SrvData, TxtData, boost::asio::ip::address_v4>;

struct Record {
    Name name;
    std::uint16_t type = RecordType::A;
    std::uint16_t rclass = kClassIn;  // without the top bit
    bool cacheFlush = false;          // the top bit of the class (records unique to one owner)
    std::uint32_t ttl = 0;            // seconds; 0 says goodbye
    RecordData data;

    friend bool operator==(const Record&, const Record&) = default;
};

struct Message {
    std::uint16_t id = 0;  // 0 in multicast DNS
    std::uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<Record> answers;
    std::vector<Record> authorities;
    std::vector<Record> additionals;

    bool isResponse() const { return (flags & kFlagResponse) != 0; }

    friend bool operator==(const Message&, const Message&) = default;
};

// Largest message multicast DNS sends or takes (RFC 6762 section 17).
constexpr std::size_t kMaxMessageSize = 9000;

// The wire form, names uncompressed. Throws std::invalid_argument for what cannot be written:
// a name that is not valid (see Name::validate), a TXT string over 255 bytes, rdata over 65535
// bytes, a section of over 65535 entries, or data whose kind does not match the record type.
std::vector<std::uint8_t> encode(const Message& message);

struct DecodeResult {
    std::optional<Message> message;  // set when the datagram was read whole
    std::string error;               // why not, otherwise
};

// Reads a datagram from the network. Never reads outside `bytes` and always ends: malformed
// input (truncation, counts beyond the data, bad or looping compression pointers, overlong
// names or labels, rdata that does not fit its type) gives an error. Bytes after the last
// record are ignored.
DecodeResult decode(std::span<const std::uint8_t> bytes);

}  // namespace DnsSd
