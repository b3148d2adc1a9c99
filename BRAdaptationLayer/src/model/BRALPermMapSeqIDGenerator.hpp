#pragma once

#include <map>
#include <mutex>
#include <tuple>

#include "model/IBRALIDGenerator.hpp"

namespace BRAL {

// Identifiers from a sequence, remembered per frame and channel for the generator's life. Safe to
// call from several threads: frames ask for channel identifiers on device-event threads while the
// model creates frames on request threads.
class BRALPermMapSeqIDGenerator : public IBRALIDGenerator {
  public:
    explicit BRALPermMapSeqIDGenerator(std::int32_t first = 1);

    std::string frameId(const boost::uuids::uuid& device) override;
    std::string channelId(const boost::uuids::uuid& device, std::int32_t position) override;

    // Make `id` the identifier of that frame or channel; a leading decimal number in it moves
    // the sequence above it, so that new identifiers never repeat a reserved one.
    void reserveFrameId(const boost::uuids::uuid& device, const std::string& id);
    void reserveChannelId(const boost::uuids::uuid& device, std::int32_t position,
                          const std::string& id);

  private:
    enum class Kind : int { Frame = 0, Channel = 1 };
    using Key = std::tuple<boost::uuids::uuid, Kind, std::int32_t>;

    std::string Next(const Key& key);
    void Reserve(const Key& key, const std::string& id);

    std::mutex mutex_;  // leaf
    std::map<Key, std::string> ids_;
    std::int32_t next_;
};

}  // namespace BRAL
