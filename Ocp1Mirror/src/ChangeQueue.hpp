#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "OcaTypes.hpp"

namespace Ocp1Mirror {

// Property changes on their way from a device's connection to the local subscribers. The
// connection only records a change; the subscribers are told by a task of its own on the
// io_context, at most kBatch changes at a time before the other work of the io_context has its
// turn, so reading the sockets (and answering calls) never waits for more than one batch. Every
// change is told, in order, while no more than `limit` wait. A device that notifies
// faster than its subscribers take the changes for longer than that is not given unbounded
// memory: from then until the batch is taken, a change of a property that already waits replaces
// the value of its latest waiting change, so that subscribers are told its latest value and
// never an older one after a newer.
//
// A change whose value must first be fetched (an event that only says that a large value
// changed) keeps its place: Reserve() puts it in line, Fill() gives it its value (or none, and it
// is skipped), and the changes behind it wait until then.
class ChangeQueue : public std::enable_shared_from_this<ChangeQueue> {
  public:
    using Deliver = std::function<void(OCAModel::OcaONo emitter, OCAModel::OcaPropertyID property,
                                       OCAModel::OcaDynamicValue value)>;
    static constexpr std::size_t kDefaultLimit = 1024;
    static constexpr std::size_t kBatch = 32;

    static std::shared_ptr<ChangeQueue> Create(boost::asio::io_context::executor_type executor,
                                               Deliver deliver, std::size_t limit = kDefaultLimit);
    ChangeQueue(const ChangeQueue&) = delete;
    ChangeQueue& operator=(const ChangeQueue&) = delete;

    void Push(OCAModel::OcaONo emitter, OCAModel::OcaPropertyID property,
              OCAModel::OcaDynamicValue value);
    // A place in line for a change whose value comes later; its ticket.
    std::uint64_t Reserve(OCAModel::OcaONo emitter, OCAModel::OcaPropertyID property);
    // The value of a reserved change, or nullopt when it is not to be told.
    void Fill(std::uint64_t ticket, std::optional<OCAModel::OcaDynamicValue> value);
    // Changes that were replaced by a later value before they were told.
    std::uint64_t Replaced();

  private:
    struct Change {
        OCAModel::OcaONo emitter;
        OCAModel::OcaPropertyID property;
        OCAModel::OcaDynamicValue value;
        bool ready = true;  // false while a reserved change waits for its value
        bool skip = false;  // a reserved change that got no value
    };
    using Key = std::pair<OCAModel::OcaONo, std::uint32_t>;
    static Key KeyOf(OCAModel::OcaONo emitter, OCAModel::OcaPropertyID property);

    ChangeQueue(boost::asio::io_context::executor_type executor, Deliver deliver, std::size_t limit)
        : executor_(executor), deliver_(std::move(deliver)), limit_(limit) {}
    void Run();
    // Whether the first waiting change can be told; with the mutex held.
    bool FrontReady() const { return !waiting_.empty() && waiting_.front().ready; }

    boost::asio::io_context::executor_type executor_;
    Deliver deliver_;
    const std::size_t limit_;
    std::mutex mutex_;
    std::deque<Change> waiting_;
    // How many changes have been taken from the front of waiting_ so far; with it, the number
    // (counted from the first change) of each property's latest change, while that waits.
    std::uint64_t taken_ = 0;
    std::map<Key, std::uint64_t> latest_;
    bool scheduled_ = false;
    std::uint64_t replaced_ = 0;
};

}  // namespace Ocp1Mirror
