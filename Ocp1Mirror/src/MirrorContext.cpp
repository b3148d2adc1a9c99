/*
 * Links the mirrored objects to the device's connection and to the local subscribers. Call and
 * CallAsync send a method and reduce an answer or a failure to one status through statusOf. Notify
 * wraps a changed value in a property-changed event and delivers it to the subscription manager
 * set at that moment.
 */
#include "MirrorContext.hpp"

namespace Ocp1Mirror {

namespace {

OCAModel::OcaStatus statusOf(const std::optional<Ocp1::Response>& response,
                             const std::string& error) {
    // A response wins over the error text. MirrorRoot::Write looks for DeviceError to notice a
    // connection that ended during the call.
    if (response) return static_cast<OCAModel::OcaStatus>(response->status);
    return static_cast<OCAModel::OcaStatus>(error == "timeout" ? Ocp1::Status::Timeout
                                                               : Ocp1::Status::DeviceError);
}

}  // namespace

OCAModel::OcaStatus MirrorContext::Call(OCAModel::OcaONo target, Ocp1::MethodId method,
                                        std::uint8_t parameterCount, Ocp1::Bytes parameters,
                                        Ocp1::Bytes* out) {
    auto [response, error] = connection_->callAndWait(target, method, parameterCount,
                                                      std::move(parameters), callTimeout_);
    const auto status = statusOf(response, error);
    // A response with an error status fills out too, and without a response it stays as it was, so
    // callers check the status first.
    if (out && response) *out = std::move(response->parameters);
    return status;
}

void MirrorContext::CallAsync(OCAModel::OcaONo target, Ocp1::MethodId method,
                              std::function<void(OCAModel::OcaStatus, const Ocp1::Bytes&)> done) {
    connection_->call(
        target, method, 0, {}, callTimeout_,
        [done = std::move(done)](std::optional<Ocp1::Response> response, const std::string& error) {
            static const Ocp1::Bytes none;
            done(statusOf(response, error), response ? response->parameters : none);
        });
}

void MirrorContext::Notify(OCAModel::OcaONo emitter, OCAModel::OcaPropertyID property,
                           OCAModel::OcaDynamicValue value) {
    std::shared_ptr<OCAModel::LocalSubscriptionManager> subscriptions;
    {
        std::lock_guard lock(subscriptionsMutex_);
        // The strong reference keeps the manager alive through Deliver, which runs after the lock
        // is released.
        subscriptions = subscriptions_.lock();
    }
    if (!subscriptions) return;
    auto data = std::make_shared<OCAModel::OcaPropertyChangedEventData>(
        emitter, OCAModel::OcaPropertyChangedEventID(), property, std::move(value), 1,
        OCAModel::OcaDynamicValue());
    subscriptions->Deliver({emitter, OCAModel::OcaPropertyChangedEventID()}, data);
}

}  // namespace Ocp1Mirror
