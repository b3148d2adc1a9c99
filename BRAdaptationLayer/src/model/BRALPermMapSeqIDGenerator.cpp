/*
 * Numbers frames and channels from one counter and remembers the text given to each. The public
 * methods only build a key, in which the kind keeps a frame apart from its channel 0, and pass it
 * to Next or Reserve. A reservation should precede the first request for its key, since it cannot
 * change a text already handed out.
 */
#include "model/BRALPermMapSeqIDGenerator.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace BRAL {

BRALPermMapSeqIDGenerator::BRALPermMapSeqIDGenerator(std::int32_t first) : next_(first) {}

std::string BRALPermMapSeqIDGenerator::frameId(const boost::uuids::uuid& device) {
    return Next({device, Kind::Frame, 0});
}

std::string BRALPermMapSeqIDGenerator::channelId(const boost::uuids::uuid& device,
                                                 std::int32_t position) {
    return Next({device, Kind::Channel, position});
}

void BRALPermMapSeqIDGenerator::reserveFrameId(const boost::uuids::uuid& device,
                                               const std::string& id) {
    Reserve({device, Kind::Frame, 0}, id);
}

void BRALPermMapSeqIDGenerator::reserveChannelId(const boost::uuids::uuid& device,
                                                 std::int32_t position, const std::string& id) {
    Reserve({device, Kind::Channel, position}, id);
}

std::string BRALPermMapSeqIDGenerator::Next(const Key& key) {
    // Lookup and insertion share one lock, so two threads asking for the same key get the same
    // text.
    std::lock_guard lock(mutex_);
    const auto found = ids_.find(key);
    if (found != ids_.end()) return found->second;
    const auto id = std::to_string(next_);
    ++next_;
    ids_.emplace(key, id);
    return id;
}

void BRALPermMapSeqIDGenerator::Reserve(const Key& key, const std::string& id) {
    // A leading signed decimal number, as strtol reads it; texts without one, or out of the
    // 32-bit range, leave the sequence alone.
    const char* begin = id.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success.
    errno = 0;
    const long number = std::strtol(begin, &end, 10);
    const bool read = end != begin && errno != ERANGE && number >= INT32_MIN && number <= INT32_MAX;
    std::lock_guard lock(mutex_);
    // With next_ at 1, reserving "7" moves it to 8, and a later "3" leaves it there. INT32_MAX is
    // left out because adding one would overflow.
    if (read && number >= next_ && number < INT32_MAX)
        next_ = static_cast<std::int32_t>(number) + 1;
    ids_[key] = id;
}

}  // namespace BRAL
