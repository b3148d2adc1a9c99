/*
 * Moves property changes from their callers to a single delivery callback that runs on the
 * executor. Push and Reserve append under the mutex, Fill completes a reserved place, and Run
 * takes ready changes off the front and delivers them. scheduled_ allows one Run at a time to be
 * posted or running, which keeps the deliveries in order.
 */
#include "ChangeQueue.hpp"

#include <algorithm>
#include <vector>

#include <boost/asio/post.hpp>

namespace Ocp1Mirror {

std::shared_ptr<ChangeQueue> ChangeQueue::Create(boost::asio::io_context::executor_type executor,
                                                 Deliver deliver, std::size_t limit) {
    return std::shared_ptr<ChangeQueue>(new ChangeQueue(executor, std::move(deliver), limit));
}

ChangeQueue::Key ChangeQueue::KeyOf(OCAModel::OcaONo emitter, OCAModel::OcaPropertyID property) {
    // The level sits 16 bits above the index: level 3, index 1 gives 3 * 65536 + 1 = 196609.
    return {emitter, (std::uint32_t{property.DefLevel} << 16) | property.PropertyIndex};
}

void ChangeQueue::Push(OCAModel::OcaONo emitter, OCAModel::OcaPropertyID property,
                       OCAModel::OcaDynamicValue value) {
    const Key key = KeyOf(emitter, property);
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        const auto found = latest_.find(key);
        // latest_ can still name a change already taken; its number is below taken_ and must not
        // index waiting_. A full queue still grows for a property that has no replaceable change
        // waiting.
        if (waiting_.size() >= limit_ && found != latest_.end() && found->second >= taken_) {
            waiting_[found->second - taken_].value = std::move(value);
            ++replaced_;
        } else {
            // With 40 taken and 3 waiting this change is number 43; once 42 are taken it is found
            // at index 1.
            latest_[key] = taken_ + waiting_.size();
            waiting_.push_back({emitter, property, std::move(value)});
        }
        schedule = FrontReady() && !std::exchange(scheduled_, true);
    }
    if (schedule) boost::asio::post(executor_, [self = shared_from_this()] { self->Run(); });
}

std::uint64_t ChangeQueue::Reserve(OCAModel::OcaONo emitter, OCAModel::OcaPropertyID property) {
    std::lock_guard lock(mutex_);
    const std::uint64_t ticket = taken_ + waiting_.size();
    // Not a place a later change may take over: that one comes after it.
    latest_.erase(KeyOf(emitter, property));
    waiting_.push_back({emitter, property, {}, false, false});
    return ticket;
}

void ChangeQueue::Fill(std::uint64_t ticket, std::optional<OCAModel::OcaDynamicValue> value) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        // A ticket below taken_ was filled earlier, since Run stops at an unfilled change.
        if (ticket < taken_ || ticket - taken_ >= waiting_.size()) return;
        auto& change = waiting_[ticket - taken_];
        if (change.ready) return;
        change.ready = true;
        change.skip = !value;
        if (value) change.value = std::move(*value);
        schedule = FrontReady() && !std::exchange(scheduled_, true);
    }
    if (schedule) boost::asio::post(executor_, [self = shared_from_this()] { self->Run(); });
}

std::uint64_t ChangeQueue::Replaced() {
    std::lock_guard lock(mutex_);
    return replaced_;
}

void ChangeQueue::Run() {
    std::vector<Change> batch;
    {
        std::lock_guard lock(mutex_);
        // Up to the first change that still waits for its value.
        while (batch.size() < kBatch && FrontReady()) {
            batch.push_back(std::move(waiting_.front()));
            waiting_.pop_front();
            ++taken_;
        }
        if (waiting_.empty()) latest_.clear();
    }
    // The mutex is free here, so deliver_ may push; such a change waits for a later turn.
    for (auto& change : batch) {
        if (!change.skip) deliver_(change.emitter, change.property, std::move(change.value));
    }
    bool again = false;
    {
        std::lock_guard lock(mutex_);
        // A reserved change at the front schedules the next turn when it is filled.
        again = FrontReady();
        // Set under the same lock as the check: when it becomes false, the next Push or Fill that
        // makes the front ready posts the turn itself.
        scheduled_ = again;
    }
    // The rest waits its turn behind the other work of the io_context.
    if (again) boost::asio::post(executor_, [self = shared_from_this()] { self->Run(); });
}

}  // namespace Ocp1Mirror
