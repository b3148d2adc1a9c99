#include <gtest/gtest.h>

#include <boost/any.hpp>

#include "ChangeQueue.hpp"

namespace Ocp1Mirror {
namespace {

struct Told {
    OCAModel::OcaONo emitter;
    std::uint16_t index;
    int value;
    friend bool operator==(const Told&, const Told&) = default;
};

class ChangeQueueTest : public testing::Test {
  protected:
    std::shared_ptr<ChangeQueue> queue(std::size_t limit,
                                       std::function<void(const Told&)> also = {}) {
        return ChangeQueue::Create(
            io_.get_executor(),
            [this, also](OCAModel::OcaONo emitter, OCAModel::OcaPropertyID property,
                         OCAModel::OcaDynamicValue value) {
                told_.push_back({emitter, property.PropertyIndex, boost::any_cast<int>(value)});
                if (also) also(told_.back());
            },
            limit);
    }
    boost::asio::io_context io_;
    // Polling does not stop the io_context when it runs out of work.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
        boost::asio::make_work_guard(io_);
    std::vector<Told> told_;
};

TEST_F(ChangeQueueTest, EveryChangeIsToldInOrderWithinTheLimit) {
    const auto changes = queue(8);
    const std::vector<Told> pushed = {{7, 1, 1}, {8, 1, 10}, {7, 1, 2}, {7, 2, 100}, {7, 1, 3}};
    for (const auto& c : pushed) changes->Push(c.emitter, {5, c.index}, c.value);
    EXPECT_TRUE(told_.empty()) << "told on the pushing thread";
    io_.poll();
    EXPECT_EQ(told_, pushed);
    EXPECT_EQ(changes->Replaced(), 0u);
}

TEST_F(ChangeQueueTest, BeyondTheLimitAWaitingPropertyTakesTheLatestValue) {
    const auto changes = queue(3);
    // Three wait (the limit); then 7.1 changes twice more and 8.1 once, and 9.1 is new.
    for (const Told& c : std::vector<Told>{
             {7, 1, 1}, {8, 1, 10}, {7, 1, 2}, {7, 1, 3}, {8, 1, 11}, {9, 1, 50}, {7, 1, 4}}) {
        changes->Push(c.emitter, {5, c.index}, c.value);
    }
    io_.poll();
    // 7.1's latest waiting change takes the newer values; its older one stays before it.
    EXPECT_EQ(told_, (std::vector<Told>{{7, 1, 1}, {8, 1, 11}, {7, 1, 4}, {9, 1, 50}}));
    EXPECT_EQ(changes->Replaced(), 3u);
    // Once told, every change is told again.
    changes->Push(7, {5, 1}, 5);
    changes->Push(7, {5, 1}, 6);
    io_.poll();
    EXPECT_EQ(told_.size(), 6u);
    EXPECT_EQ(told_.back(), (Told{7, 1, 6}));
}

TEST_F(ChangeQueueTest, ABatchLeavesTheRestForTheNextTurn) {
    const auto changes = queue(1000);
    constexpr int kCount = static_cast<int>(2 * ChangeQueue::kBatch + 1);
    for (int i = 0; i < kCount; ++i) changes->Push(7, {5, 1}, i);
    EXPECT_EQ(io_.poll_one(), 1u);
    EXPECT_EQ(told_.size(), ChangeQueue::kBatch);
    io_.poll();
    ASSERT_EQ(told_.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(told_[i].value, i);
}

TEST_F(ChangeQueueTest, AReservedChangeHoldsUpTheChangesBehindItUntilFilled) {
    const auto changes = queue(8);
    changes->Push(7, {5, 1}, 1);
    const auto curve = changes->Reserve(9, {5, 1});
    changes->Push(8, {5, 1}, 10);  // e.g. the end of the job that measured the curve
    const auto skipped = changes->Reserve(9, {5, 2});
    changes->Push(8, {5, 1}, 11);
    io_.poll();
    EXPECT_EQ(told_, (std::vector<Told>{{7, 1, 1}}));
    changes->Fill(curve, 500);
    io_.poll();
    EXPECT_EQ(told_, (std::vector<Told>{{7, 1, 1}, {9, 1, 500}, {8, 1, 10}}));
    changes->Fill(skipped, std::nullopt);  // its value could not be fetched
    io_.poll();
    EXPECT_EQ(told_, (std::vector<Told>{{7, 1, 1}, {9, 1, 500}, {8, 1, 10}, {8, 1, 11}}));
    // A ticket already filled, or unknown, changes nothing.
    changes->Fill(curve, 501);
    changes->Fill(skipped + 100, 502);
    io_.poll();
    EXPECT_EQ(told_.size(), 4u);
}

TEST_F(ChangeQueueTest, ChangesDuringABatchAreToldInTheNextOne) {
    std::shared_ptr<ChangeQueue> changes;
    changes = queue(8, [&](const Told& told) {
        // A subscriber whose handling makes the device change again.
        if (told.value == 1) changes->Push(7, {5, 1}, 2);
    });
    changes->Push(7, {5, 1}, 1);
    EXPECT_EQ(io_.poll_one(), 1u);
    EXPECT_EQ(told_, (std::vector<Told>{{7, 1, 1}}));
    EXPECT_EQ(io_.poll(), 1u);
    EXPECT_EQ(told_, (std::vector<Told>{{7, 1, 1}, {7, 1, 2}}));
}

}  // namespace
}  // namespace Ocp1Mirror
