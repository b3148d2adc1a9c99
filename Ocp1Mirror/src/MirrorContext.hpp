#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include <mutex>
#include "ValueRevision.hpp"

#include "ChangeQueue.hpp"
#include "LocalSubscriptionManager.hpp"
#include "OcaTypes.hpp"
#include "Ocp1/Wire.hpp"
#include "Ocp1Client/Connection.hpp"

namespace Ocp1Mirror {

// What the mirrored objects of one device share: the mutex over their values, the connection
// their setters write through (each call bounded in time), and the subscription manager that
// hands their changes to local subscribers.
class MirrorContext {
  public:
    MirrorContext(std::shared_ptr<Ocp1Client::Connection> connection,
                  std::chrono::milliseconds callTimeout,
                  std::shared_ptr<OCAModel::LocalSubscriptionManager> subscriptions,
                  std::shared_ptr<std::atomic<bool>> connected)
        : connection_(std::move(connection)),
          callTimeout_(callTimeout),
          subscriptions_(std::move(subscriptions)),
          connected_(std::move(connected)) {}

    // Whether the device is connected (it is not once it went, for good).
    bool Connected() const { return connected_->load(); }

    std::mutex& Mutex() { return mutex_; }

    // Counts a change of a kept value (or of a read's failure): the revision moves to a number no
    // mirror had before.
    void NoteValueChange() { revision_.store(OCAModel::nextValueRevision()); }
    std::uint64_t Revision() const { return revision_.load(); }

    // Calls the device and waits for its answer, at most the call time; `out` gets the answer's
    // parameters. A call that times out answers Timeout, one on a lost connection DeviceError.
    OCAModel::OcaStatus Call(OCAModel::OcaONo target, Ocp1::MethodId method,
                             std::uint8_t parameterCount, Ocp1::Bytes parameters,
                             Ocp1::Bytes* out = nullptr);
    // Calls the device without waiting; `done` gets the status and the answer's parameters.
    void CallAsync(OCAModel::OcaONo target, Ocp1::MethodId method,
                   std::function<void(OCAModel::OcaStatus, const Ocp1::Bytes&)> done);

    // Hands a change to the local subscribers; never with the mutex held.
    void Notify(OCAModel::OcaONo emitter, OCAModel::OcaPropertyID property,
                OCAModel::OcaDynamicValue value);

    // Where Notify hands the changes from now on.
    void SetSubscriptions(std::weak_ptr<OCAModel::LocalSubscriptionManager> subscriptions) {
        std::lock_guard lock(subscriptionsMutex_);
        subscriptions_ = std::move(subscriptions);
    }

    // The line changes wait in before Notify tells them (see ChangeQueue).
    void SetChanges(std::shared_ptr<ChangeQueue> changes) { changes_ = std::move(changes); }
    const std::shared_ptr<ChangeQueue>& Changes() { return changes_; }

  private:
    std::atomic<std::uint64_t> revision_{OCAModel::nextValueRevision()};
    std::mutex mutex_;
    std::shared_ptr<Ocp1Client::Connection> connection_;
    std::chrono::milliseconds callTimeout_;
    std::mutex subscriptionsMutex_;
    std::weak_ptr<OCAModel::LocalSubscriptionManager> subscriptions_;
    std::shared_ptr<ChangeQueue> changes_;
    const std::shared_ptr<std::atomic<bool>> connected_;
};

}  // namespace Ocp1Mirror
