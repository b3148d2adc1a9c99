/*
 * A first-in, first-out queue under one mutex that drops handles equal to a waiting one and tells
 * its listener about those it accepts.
 */
#include "UniqueDeviceInstanceUpdateQueue.hpp"

#include <algorithm>
#include <stdexcept>

namespace DeviceLayer {

void UniqueDeviceInstanceUpdateQueue::Push(
    const std::shared_ptr<Common::IDeviceInstanceHandle>& handle) {
    if (!handle) throw std::invalid_argument("Cannot queue an invalid device instance handle.");
    // Declared before the guard so that, should it be the last reference, the listener ends
    // after the mutex is released.
    std::shared_ptr<IListener> listener;
    std::lock_guard guard(mutex_);
    // Linear search over waiting handles only. Once Pop has taken a handle, an equal one is
    // accepted again: pushing A, A, then Pop, then A leaves one A waiting.
    const bool waiting = std::any_of(handles_.begin(), handles_.end(),
                                     [&](const auto& queued) { return handle->Equals(*queued); });
    if (waiting) return;
    handles_.push_back(handle);
    // Holds the listener alive during the call; an expired or unset one is skipped and the handle
    // stays queued.
    listener = listener_.lock();
    if (listener) listener->OnQueueChanged();
}

bool UniqueDeviceInstanceUpdateQueue::IsEmpty() {
    std::lock_guard guard(mutex_);
    return handles_.empty();
}

std::shared_ptr<Common::IDeviceInstanceHandle> UniqueDeviceInstanceUpdateQueue::Pop() {
    std::lock_guard guard(mutex_);
    if (handles_.empty()) return nullptr;
    auto handle = std::move(handles_.front());
    handles_.pop_front();
    return handle;
}

void UniqueDeviceInstanceUpdateQueue::SetListener(const std::weak_ptr<IListener>& listener) {
    std::lock_guard guard(mutex_);
    listener_ = listener;
}

}  // namespace DeviceLayer
