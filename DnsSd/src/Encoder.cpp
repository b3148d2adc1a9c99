/*
 * Serializes a Message into the bytes of one datagram. encode() writes the header with the four
 * section counts, then the questions and the three record sections in that order, all through a
 * Writer that appends to a single vector. Names are written in full, without compression pointers,
 * so a record takes the same number of bytes wherever it stands. Input that does not fit the
 * format throws std::invalid_argument, so callers need to be ready to catch it.
 */
#include <stdexcept>

#include "DnsSd/Message.hpp"

namespace DnsSd {

namespace {

class Writer {
  public:
    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void u16(std::uint16_t value) {
        u8(static_cast<std::uint8_t>(value >> 8));
        u8(static_cast<std::uint8_t>(value));
    }
    void u32(std::uint32_t value) {
        u16(static_cast<std::uint16_t>(value >> 16));
        u16(static_cast<std::uint16_t>(value));
    }
    void raw(const void* data, std::size_t size) {
        const auto* begin = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), begin, begin + size);
    }

    void name(const Name& name) {
        // Must come before any label is written. A valid label has at most 63 bytes, so its length
        // fits the byte below and leaves the top two bits clear; with them set a reader would take
        // it for a compression pointer.
        if (auto why = name.validate(); !why.empty()) {
            throw std::invalid_argument(name.toString() + ": " + why);
        }
        for (const auto& label : name.labels()) {
            u8(static_cast<std::uint8_t>(label.size()));
            raw(label.data(), label.size());
        }
        u8(0);
    }

    void count(std::size_t n, const char* section) {
        // Checked before the narrowing cast, which would turn 65536 into 0.
        if (n > 0xffff) throw std::invalid_argument(std::string("too many ") + section);
        u16(static_cast<std::uint16_t>(n));
    }

    void question(const Question& q) {
        name(q.name);
        u16(q.type);
        // Class and flag share the 16 bits, the reverse of Reader::question(): class 1 with a
        // unicast response wanted becomes 0x8001.
        u16(static_cast<std::uint16_t>((q.qclass & 0x7fff) | (q.unicastResponse ? 0x8000 : 0)));
    }

    void record(const Record& r) {
        name(r.name);
        u16(r.type);
        u16(static_cast<std::uint16_t>((r.rclass & 0x7fff) | (r.cacheFlush ? 0x8000 : 0)));
        u32(r.ttl);
        // The length is known only after the rdata is written, so two zero bytes hold its place
        // and are patched below. An index is kept, not a pointer, because the vector may
        // reallocate as it grows.
        const auto lengthAt = bytes_.size();
        u16(0);
        data(r);
        // The 2 takes off the length field itself: an A record leaves 4, patched in as 0x00 0x04.
        const auto length = bytes_.size() - lengthAt - 2;
        if (length > 0xffff) throw std::invalid_argument("rdata over 65535 bytes");
        bytes_[lengthAt] = static_cast<std::uint8_t>(length >> 8);
        bytes_[lengthAt + 1] = static_cast<std::uint8_t>(length);
    }

    // Moves the buffer out, so this has to be the last call on a Writer.
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

  private:
    void data(const Record& r) {
        const auto mismatch = [&r] {
            return std::invalid_argument("record " + r.name.toString() + " of type " +
                                         std::to_string(r.type) + " has data of another type");
        };
        // Raw bytes are accepted for any type and come first, so a record the decoder kept as
        // RawData passes through here. Other data must match the type, or mismatch() is thrown.
        if (const auto* rawData = std::get_if<RawData>(&r.data)) {
            raw(rawData->bytes.data(), rawData->bytes.size());
            return;
        }
        switch (r.type) {
            case RecordType::PTR:
                if (const auto* target = std::get_if<Name>(&r.data)) return name(*target);
                throw mismatch();
            case RecordType::SRV:
                if (const auto* srv = std::get_if<SrvData>(&r.data)) {
                    u16(srv->priority);
                    u16(srv->weight);
                    u16(srv->port);
                    return name(srv->target);
                }
                throw mismatch();
            case RecordType::TXT:
                if (const auto* txt = std::get_if<TxtData>(&r.data)) {
                    // A TXT record holds at least one string, be it empty (RFC 6763 6.1).
                    if (txt->strings.empty()) return u8(0);
                    for (const auto& s : txt->strings) {
                        // The limit is for the whole string, so for "key=value" it includes the
                        // key and the equals sign.
                        if (s.size() > 255)
                            throw std::invalid_argument("TXT string over 255 bytes");
                        u8(static_cast<std::uint8_t>(s.size()));
                        raw(s.data(), s.size());
                    }
                    return;
                }
                throw mismatch();
            case RecordType::A:
                if (const auto* address = std::get_if<boost::asio::ip::address_v4>(&r.data)) {
                    const auto b = address->to_bytes();
                    return raw(b.data(), b.size());
                }
                throw mismatch();
            default:
                throw mismatch();
        }
    }

    std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::vector<std::uint8_t> encode(const Message& message) {
    Writer w;
    w.u16(message.id);
    w.u16(message.flags);
    // The counts stand together in the header, so they are written before the first question.
    w.count(message.questions.size(), "questions");
    w.count(message.answers.size(), "answers");
    w.count(message.authorities.size(), "authority records");
    w.count(message.additionals.size(), "additional records");
    for (const auto& q : message.questions) w.question(q);
    for (const auto* section : {&message.answers, &message.authorities, &message.additionals}) {
        for (const auto& r : *section) w.record(r);
    }
    return w.take();
}

}  // namespace DnsSd
