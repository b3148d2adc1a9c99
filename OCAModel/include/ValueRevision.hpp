#pragma once

#include <atomic>
#include <cstdint>

namespace OCAModel {

// A value revision (see IOcaDevice::GetValueRevision) that no tree of the process had before.
inline std::uint64_t nextValueRevision() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace OCAModel
