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
    return {emitter, (std::uint32_t{property.DefLevel} << 16) | property.PropertyIndex};
}

void ChangeQueue::Push(OCAModel::OcaONo emitter, OCAModel::OcaPropertyID property,
                       OCAModel::OcaDynamicValue value) {
    const Key key = KeyOf(emitter, property);
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        const auto found = latest_.find(key);
        if (waiting_.size() >= limit_ && found != latest_.end() && found->second >= taken_) {
            waiting_[found->second - taken_].value = std::move(value);
            ++replaced_;
        } else {
            latest_[key] = taken_ + waiting_.size();
            waiting_.push_back({emitter, property, std::move(value)});
        }
        schedule = !std::exchange(scheduled_, true);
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
        const std::size_t count = std::min(kBatch, waiting_.size());
        batch.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            batch.push_back(std::move(waiting_.front()));
            waiting_.pop_front();
        }
        taken_ += count;
        if (waiting_.empty()) latest_.clear();
    }
    for (auto& change : batch) deliver_(change.emitter, change.property, std::move(change.value));
    bool again = false;
    {
        std::lock_guard lock(mutex_);
        again = !waiting_.empty();
        scheduled_ = again;
    }
    // The rest waits its turn behind the other work of the io_context.
    if (again) boost::asio::post(executor_, [self = shared_from_this()] { self->Run(); });
}

}  // namespace Ocp1Mirror
