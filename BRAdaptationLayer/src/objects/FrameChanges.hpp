#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace BRAL {

// What a frame's and its channels' JSON texts are kept by. Every device event the frame or one of
// its channels handles, and every change made through them, counts one change; a text made at a
// count (and device state) stays the current one until the count or the state moves. Values of
// the device only change with an event that follows the change, so a kept text is never older
// than the last event handled. A binding that stops being watched would change unseen: from then
// on the frame keeps nothing.
class FrameChanges {
  public:
    void note() { count_.fetch_add(1, std::memory_order_acq_rel); }
    void stopKeeping() { keeping_.store(false, std::memory_order_release); }

    // The count a text made now is kept by, or none when nothing may be kept.
    std::optional<std::uint64_t> current() const {
        if (!keeping_.load(std::memory_order_acquire)) return std::nullopt;
        return count_.load(std::memory_order_acquire);
    }

  private:
    std::atomic<std::uint64_t> count_{0};
    std::atomic<bool> keeping_{true};
};

// What a kept text was made at: the frame's count of changes, the state of its device and the
// value revision of its instance (see OCAModel::IOcaDevice::GetValueRevision).
struct TextKey {
    std::uint64_t changes = 0;
    int state = 0;
    std::uint64_t revision = 0;
    bool operator==(const TextKey&) const = default;
};

// One JSON text kept with the key it was made at. Under the frame lock.
class KeptText {
  public:
    const std::string* find(const TextKey& key) const {
        return kept_ && key == key_ ? &text_ : nullptr;
    }
    void keep(const TextKey& key, const std::string& text) {
        text_ = text;
        key_ = key;
        kept_ = true;
    }

  private:
    std::string text_;
    TextKey key_;
    bool kept_ = false;
};

}  // namespace BRAL
