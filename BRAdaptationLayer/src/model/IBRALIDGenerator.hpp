#pragma once

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <string>

namespace BRAL {

// Hands out the short decimal identifiers of frames and channels: one sequence for both, and the
// same text again for the same frame or channel.
class IBRALIDGenerator {
  public:
    virtual ~IBRALIDGenerator() = default;
    virtual std::string frameId(const boost::uuids::uuid& device) = 0;
    // `position` is the channel's place, from 0, in its frame's ascending channel numbers.
    virtual std::string channelId(const boost::uuids::uuid& device, std::int32_t position) = 0;
};

}  // namespace BRAL
