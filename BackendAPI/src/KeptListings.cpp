/*
 * Keeps finished listing texts in memory, so that an unchanged instance need not be listed again.
 * keyOf yields the key that find and keep take; both look the instance up through Find while
 * holding the one mutex.
 */
#include "KeptListings.hpp"

namespace BackendAPI {

std::optional<KeptListings::Key> KeptListings::keyOf(Common::IDeviceInstance& instance) {
    Key key{instance.GetValueRevision(), instance.GetInstanceState()};
    if (key.revision == 0) return std::nullopt;
    return key;
}

// Takes no lock itself: the caller must hold mutex_.
std::list<KeptListings::Entry>::iterator KeptListings::Find(
    const std::shared_ptr<Common::IDeviceInstance>& instance) {
    const std::weak_ptr<Common::IDeviceInstance> wanted = instance;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        // Compares ownership, not addresses, so that an expired entry is not mistaken for a new
        // instance at the same address.
        if (!it->instance.owner_before(wanted) && !wanted.owner_before(it->instance)) return it;
    }
    return entries_.end();
}

std::optional<std::string> KeptListings::find(
    const std::shared_ptr<Common::IDeviceInstance>& instance, const Key& key) {
    std::lock_guard lock(mutex_);
    const auto found = Find(instance);
    if (found == entries_.end() || !(found->key == key)) return std::nullopt;
    // Moves the node to the front without copying its text; found stays valid.
    entries_.splice(entries_.begin(), entries_, found);
    return found->text;
}

void KeptListings::keep(const std::shared_ptr<Common::IDeviceInstance>& instance, const Key& key,
                        const std::string& text) {
    std::lock_guard lock(mutex_);
    if (const auto found = Find(instance); found != entries_.end()) entries_.erase(found);
    entries_.push_front(Entry{instance, key, text});
    // Listings of instances that are gone go first, then the least recently used.
    entries_.remove_if([](const Entry& entry) { return entry.instance.expired(); });
    while (entries_.size() > kKept) entries_.pop_back();
}

}  // namespace BackendAPI
