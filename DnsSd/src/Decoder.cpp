/*
 * Parses a received datagram into a Message. decode() checks the header size, then pulls the
 * header fields, questions and records through one Reader, whose cursor at_ moves on past whatever
 * it has read. The order of the calls is therefore the order of the fields on the wire. Bounds are
 * checked before bytes are used, and a violation throws Malformed, which decode() turns into an
 * error text with the byte position, so a half-read message does not get out.
 */
#include "DnsSd/Message.hpp"

namespace DnsSd {

namespace {

// Why a datagram cannot be read; thrown inside the reader only, caught by decode().
struct Malformed {
    std::string what;
};

// Cursor over bytes it does not own: the caller's buffer must stay alive and unchanged while the
// Reader is in use. at_ never exceeds bytes_.size(), and the subtractions in need() and name()
// rely on that.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t position() const { return at_; }

    std::uint8_t u8() {
        need(1, "byte");
        return bytes_[at_++];
    }
    std::uint16_t u16() {
        need(2, "16-bit value");
        // Network order puts the high byte first: 0x01 0x02 gives 0x0102, which is 258.
        const auto value = static_cast<std::uint16_t>(bytes_[at_] << 8 | bytes_[at_ + 1]);
        at_ += 2;
        return value;
    }
    std::uint32_t u32() {
        // The high half is read in a statement of its own because the operands of | have no fixed
        // order of evaluation.
        const std::uint32_t high = u16();
        return high << 16 | u16();
    }

    // A name at the current position, following compression pointers anywhere before it.
    // Every pointer must point before itself: then a chain of pointers cannot come back to
    // where it started without reading labels, and labels read again make the name grow past
    // its bound. The reader resumes after the first pointer.
    Name name() {
        std::vector<std::string> labels;
        // Starts at 1 for the zero byte that ends the name.
        std::size_t wireLength = 1;
        // The walk uses a local cursor. at_ moves once the whole name is read, so after an error
        // position() still gives the start of the name.
        std::size_t at = at_;
        std::optional<std::size_t> resumeAt;
        for (;;) {
            if (at >= bytes_.size()) throw Malformed{"name runs past the end of the message"};
            const std::uint8_t length = bytes_[at];
            if (length == 0) {
                ++at;
                break;
            }
            switch (length & 0xc0) {
                case 0xc0: {
                    if (at + 1 >= bytes_.size()) {
                        throw Malformed{"compression pointer runs past the end of the message"};
                    }
                    // The low six bits of the first byte are the high bits of a 14-bit offset from
                    // the start of the message: 0xc0 0x0c gives 12, the first byte after the
                    // header.
                    const std::size_t target = (length & 0x3fu) << 8 | bytes_[at + 1];
                    if (target >= bytes_.size()) {
                        throw Malformed{"compression pointer past the end of the message"};
                    }
                    if (target >= at) {
                        throw Malformed{"compression pointer does not point backwards (a loop)"};
                    }
                    // Later pointers in the chain must not move this: the fields after the name
                    // follow the two bytes of the first pointer.
                    if (!resumeAt) resumeAt = at + 2;
                    at = target;
                    // Goes on with the for loop at the target, whereas the break of the 0x00 case
                    // leaves just the switch.
                    continue;
                }
                case 0x00:
                    break;
                default:
                    throw Malformed{"label of unknown kind (bits 0x40 or 0x80)"};
            }
            // length <= 63 here: the top two bits are clear.
            wireLength += 1 + length;
            // This also ends a walk that reads the same labels again. A one-byte label followed by
            // a pointer to it adds 2 each time round: 127 labels reach 255, and the next one is
            // refused.
            if (wireLength > Name::kMaxWireLength) throw Malformed{"name longer than 255 bytes"};
            // Compares with what is left after the length byte. As at is below the size here, the
            // subtraction cannot wrap.
            if (length > bytes_.size() - at - 1) {
                throw Malformed{"label runs past the end of the message"};
            }
            labels.emplace_back(reinterpret_cast<const char*>(bytes_.data() + at + 1), length);
            at += 1 + length;
        }
        at_ = resumeAt ? *resumeAt : at;
        return Name(std::move(labels));
    }

    Question question() {
        Question q;
        q.name = name();
        q.type = u16();
        const auto qclass = u16();
        // The top bit of the class field is a flag in multicast DNS: 0x8001 is class 1 with a
        // unicast response wanted. record() splits its class in the same way for the cache flush
        // bit.
        q.qclass = qclass & 0x7fff;
        q.unicastResponse = (qclass & 0x8000) != 0;
        return q;
    }

    Record record() {
        Record r;
        r.name = name();
        r.type = u16();
        const auto rclass = u16();
        r.rclass = rclass & 0x7fff;
        r.cacheFlush = (rclass & 0x8000) != 0;
        r.ttl = u32();
        const std::size_t length = u16();
        // Has to come before data(), which trusts that `end` lies within the message.
        need(length, "rdata");
        const std::size_t end = at_ + length;
        r.data = data(r.type, end);
        // Catches rdata with bytes left over, such as a PTR of length 10 whose name takes 2.
        if (at_ != end) throw Malformed{"rdata of type " + std::to_string(r.type) + " is too long"};
        return r;
    }

  private:
    void need(std::size_t n, const char* what) const {
        if (n > bytes_.size() - at_) throw Malformed{std::string(what) + " runs past the end"};
    }

    // Rdata ending at `end`. Names inside may point anywhere before them, but their own
    // bytes must lie within the rdata.
    RecordData data(std::uint16_t type, std::size_t end) {
        const auto withinRdata = [&] {
            if (at_ > end) throw Malformed{"name runs past the end of its rdata"};
        };
        switch (type) {
            case RecordType::PTR: {
                auto target = name();
                withinRdata();
                return target;
            }
            case RecordType::SRV: {
                // The u16() calls check against the end of the message only, so the room for the
                // three numbers within the rdata is checked here.
                if (end - at_ < 6) throw Malformed{"SRV rdata too short"};
                SrvData srv;
                srv.priority = u16();
                srv.weight = u16();
                srv.port = u16();
                srv.target = name();
                withinRdata();
                return srv;
            }
            case RecordType::TXT: {
                TxtData txt;
                // Each string is a length byte and its text: 3 'a' '=' '1' gives "a=1". Empty
                // rdata gives no strings.
                while (at_ < end) {
                    const std::size_t length = u8();
                    if (length > end - at_) throw Malformed{"TXT string runs past its rdata"};
                    txt.strings.emplace_back(reinterpret_cast<const char*>(bytes_.data() + at_),
                                             length);
                    at_ += length;
                }
                return txt;
            }
            case RecordType::A: {
                if (end - at_ != 4) throw Malformed{"A rdata is not 4 bytes"};
                boost::asio::ip::address_v4::bytes_type b;
                for (auto& byte : b) byte = u8();
                return boost::asio::ip::address_v4(b);
            }
            default: {
                // The bytes of other types are kept as they stand; a compression pointer among
                // them is not followed.
                RawData raw{{bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                             bytes_.begin() + static_cast<std::ptrdiff_t>(end)}};
                at_ = end;
                return raw;
            }
        }
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

}  // namespace

DecodeResult decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12) {
        return {std::nullopt, "header truncated: " + std::to_string(bytes.size()) + " of 12 bytes"};
    }
    // Declared outside the try block so that the handler can still ask for the position.
    Reader reader(bytes);
    Message message;
    try {
        message.id = reader.u16();
        message.flags = reader.u16();
        const std::size_t questions = reader.u16();
        const std::size_t answers = reader.u16();
        const std::size_t authorities = reader.u16();
        const std::size_t additionals = reader.u16();
        // Each entry takes at least 5 bytes; counts beyond that cannot be met.
        const auto entries = questions + answers + authorities + additionals;
        // Five bytes are a question with the root name: 1 for the name, 2 for the type and 2 for
        // the class. A 17-byte message can thus hold one entry at most. Checking first rejects
        // absurd counts before anything is stored. The sum is at most 4 * 65535, so the product
        // fits even 32 bits.
        if (entries * 5 > bytes.size() - reader.position()) {
            throw Malformed{"counts of " + std::to_string(entries) +
                            " entries are more than the message holds"};
        }
        for (std::size_t i = 0; i < questions; ++i) message.questions.push_back(reader.question());
        for (std::size_t i = 0; i < answers; ++i) message.answers.push_back(reader.record());
        for (std::size_t i = 0; i < authorities; ++i) {
            message.authorities.push_back(reader.record());
        }
        for (std::size_t i = 0; i < additionals; ++i) {
            message.additionals.push_back(reader.record());
        }
    } catch (const Malformed& malformed) {
        return {std::nullopt,
                malformed.what + " (at byte " + std::to_string(reader.position()) + ")"};
    }
    return {std::move(message), {}};
}

}  // namespace DnsSd
