#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>

namespace BackendService {

// Lets a warning through at most once a second and counts what it held back.
class WarningThrottle {
  public:
    // Whether to log now; `held` receives the number of occasions held back since the last one.
    bool pass(std::uint64_t& held) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const auto second = std::chrono::duration_cast<std::chrono::seconds>(now).count();
        std::lock_guard lock(mutex_);
        if (second == lastSecond_) {
            ++held_;
            return false;
        }
        lastSecond_ = second;
        held = std::exchange(held_, 0);
        return true;
    }

  private:
    std::mutex mutex_;
    std::int64_t lastSecond_ = -1;
    std::uint64_t held_ = 0;
};

}  // namespace BackendService
