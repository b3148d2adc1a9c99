/*
 * Test helper that appends network-order values to a byte vector through chained calls. Nothing is
 * checked, so tests can write counts, lengths and offsets that contradict the data.
 */
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace DnsSd::Testing {

// Builds datagrams by hand: bytes, 16-bit values and labels.
class Bytes {
  public:
    Bytes& u8(std::initializer_list<std::uint8_t> values) {
        bytes.insert(bytes.end(), values);
        return *this;
    }
    Bytes& u16(std::uint16_t value) {
        return u8({static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
    }
    Bytes& u32(std::uint32_t value) {
        return u16(static_cast<std::uint16_t>(value >> 16)).u16(static_cast<std::uint16_t>(value));
    }
    // A length byte and the text.
    Bytes& label(const std::string& text) {
        // Not limited to 63: a text of 64 bytes writes 0x40, which is no valid label length.
        bytes.push_back(static_cast<std::uint8_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    Bytes& header(std::uint16_t flags, std::uint16_t questions, std::uint16_t answers,
                  std::uint16_t authorities = 0, std::uint16_t additionals = 0) {
        // The id is 0; six 16-bit fields make 12 bytes, so the first name starts at offset 12.
        return u16(0).u16(flags).u16(questions).u16(answers).u16(authorities).u16(additionals);
    }

    std::vector<std::uint8_t> bytes;
};

}  // namespace DnsSd::Testing
