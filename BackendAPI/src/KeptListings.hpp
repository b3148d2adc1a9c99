#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "device/IDeviceInstance.hpp"

namespace BackendAPI {

// The object listings of the instances listed last, each kept with the value revision and the
// state its instance had when it was written (see OCAModel::IOcaDevice::GetValueRevision): while
// both are the same, so is the listing. Instances without a revision (0) are never kept. At most
// kKept listings are kept, the least recently used one goes first.
class KeptListings {
  public:
    static constexpr std::size_t kKept = 16;

    struct Key {
        std::uint64_t revision = 0;
        Common::InstanceState state = Common::InstanceState::NotReady;
        bool operator==(const Key&) const = default;
    };
    // The key of a listing of `instance` written now; none when it may not be kept.
    static std::optional<Key> keyOf(Common::IDeviceInstance& instance);

    // The listing of `instance` kept at `key`.
    std::optional<std::string> find(const std::shared_ptr<Common::IDeviceInstance>& instance,
                                    const Key& key);
    void keep(const std::shared_ptr<Common::IDeviceInstance>& instance, const Key& key,
              const std::string& text);

  private:
    struct Entry {
        std::weak_ptr<Common::IDeviceInstance> instance;
        Key key;
        std::string text;
    };
    std::list<Entry>::iterator Find(const std::shared_ptr<Common::IDeviceInstance>& instance);

    std::mutex mutex_;
    // Most recently used first.
    std::list<Entry> entries_;
};

}  // namespace BackendAPI
