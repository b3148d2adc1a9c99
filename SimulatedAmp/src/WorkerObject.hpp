#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ObjectContext.hpp"
#include "OcaTypes.hpp"

namespace SimulatedAmp {

// Where an object sits in its instance's tree.
struct ObjectIdentity {
    OCAModel::OcaONo ono = 0;
    std::string role;
    std::string label;
    OCAModel::OcaONo owner = 0;
};

// OCA status codes the simulated objects answer with besides success.
inline constexpr OCAModel::OcaStatus kStatusParameterOutOfRange = 7;
inline constexpr OCAModel::OcaStatus kStatusInvalidRequest = 9;
inline constexpr OCAModel::OcaStatus kStatusBadFormat = 4;
inline constexpr OCAModel::OcaStatus kStatusDeviceError = 2;

// The part every worker (block, actuator, sensor) of an instance has in common: identity,
// enabled flag and label. Values are guarded by the instance's context mutex.
template <class Base>
class WorkerObject : public Base {
  public:
    WorkerObject(std::shared_ptr<ObjectContext> context, OCAModel::OcaClassID classId,
                 ObjectIdentity identity)
        : Base(std::move(classId), 1),
          context_(std::move(context)),
          identity_(std::move(identity)),
          label_(identity_.label) {}

    OCAModel::OcaONo GetObjectNumber() override { return identity_.ono; }
    OCAModel::OcaStatus GetLockable(bool& lockable) override {
        lockable = false;
        return OCAModel::OcaStatusOK;
    }
    OCAModel::OcaStatus Lock() override { return OCAModel::OcaStatusNotImplemented; }
    OCAModel::OcaStatus Unlock() override { return OCAModel::OcaStatusNotImplemented; }
    OCAModel::OcaStatus GetRole(std::string& role) override {
        role = identity_.role;
        return OCAModel::OcaStatusOK;
    }
    OCAModel::OcaStatus GetEnabled(bool& enabled) override {
        std::lock_guard lock(context_->Mutex());
        enabled = enabled_;
        return OCAModel::OcaStatusOK;
    }
    OCAModel::OcaStatus SetEnabled(bool enabled) override {
        if (Assign(enabled_, enabled)) Notify({2, 1}, enabled);
        return OCAModel::OcaStatusOK;
    }
    OCAModel::OcaStatus GetPorts(std::vector<OCAModel::OcaPort>& ports) override {
        ports.clear();
        return OCAModel::OcaStatusOK;
    }
    OCAModel::OcaStatus GetLabel(std::string& label) override {
        std::lock_guard lock(context_->Mutex());
        label = label_;
        return OCAModel::OcaStatusOK;
    }
    OCAModel::OcaStatus SetLabel(const std::string& label) override {
        if (Assign(label_, label)) Notify({2, 3}, label);
        return OCAModel::OcaStatusOK;
    }
    OCAModel::OcaStatus GetOwner(OCAModel::OcaONo& owner) override {
        owner = identity_.owner;
        return OCAModel::OcaStatusOK;
    }
    OCAModel::OcaStatus GetLatency(float& latency) override {
        latency = 0.0f;
        return OCAModel::OcaStatusOK;
    }

    const std::string& Role() const { return identity_.role; }

  protected:
    ObjectContext& Context() { return *context_; }

    // Sets `field` under the context mutex; whether the value changed.
    template <class T>
    bool Assign(T& field, const T& value) {
        std::lock_guard lock(context_->Mutex());
        if (field == value) return false;
        field = value;
        return true;
    }
    template <class T>
    T Read(const T& field) {
        std::lock_guard lock(context_->Mutex());
        return field;
    }
    // Reads `field` as a client does: hardware that cannot report this role answers an error.
    template <class T>
    OCAModel::OcaStatus ReadReported(const T& field, T& value) {
        std::lock_guard lock(context_->Mutex());
        if (context_->ReadFailsLocked(identity_.role)) return kStatusDeviceError;
        value = field;
        return OCAModel::OcaStatusOK;
    }
    // With the context mutex held.
    bool ReadFailsLocked() { return context_->ReadFailsLocked(identity_.role); }
    void Notify(OCAModel::OcaPropertyID property, OCAModel::OcaDynamicValue value) {
        context_->Notify(identity_.ono, property, std::move(value));
    }
    // Level of the class that defines this object's value property.
    std::uint16_t ValueLevel() { return static_cast<std::uint16_t>(this->GetClassID().size()); }

  private:
    std::shared_ptr<ObjectContext> context_;
    const ObjectIdentity identity_;
    bool enabled_ = true;
    std::string label_;
};

}  // namespace SimulatedAmp
