#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "IOcaAgents.hpp"
#include "IOcaWorker.hpp"
#include "MirrorContext.hpp"
#include "Ocp1/Values.hpp"

namespace Ocp1Mirror {

// How the mirror fills an object and keeps it current: the getters read once at connection,
// and the property changes the device notifies afterwards.
class IMirrored {
  public:
    struct Read {
        Ocp1::MethodId method;
        std::function<void(Ocp1::Reader&)> apply;
    };
    virtual ~IMirrored() = default;
    virtual std::vector<Read> Reads() = 0;
    // A getter that failed at connection answers `status` until its value arrives.
    virtual void ReadFailed(Ocp1::MethodId method, OCAModel::OcaStatus status) = 0;
    // Takes the notified new value of `property`; the value to hand to local subscribers, or
    // nullopt for a property the mirror does not keep (or bytes that are no such value).
    virtual std::optional<OCAModel::OcaDynamicValue> Apply(OCAModel::OcaPropertyID property,
                                                           Ocp1::Reader& value) = 0;
};

struct Identity {
    OCAModel::OcaONo ono = 0;
    OCAModel::OcaClassID classId;
    OCAModel::OcaClassVersionNumber version = 0;
};

// Root part of every mirrored object: object number, class, lockable and role. Values are
// guarded by the device's mirror mutex; calls to the device are made without it.
template <class Base>
class MirrorRoot : public Base, public IMirrored {
  public:
    MirrorRoot(std::shared_ptr<MirrorContext> context, const Identity& identity)
        : Base(identity.classId, identity.version),
          context_(std::move(context)),
          ono_(identity.ono) {}

    OCAModel::OcaONo GetObjectNumber() override { return ono_; }
    OCAModel::OcaStatus GetLockable(bool& lockable) override {
        return Get({1, 2}, lockable_, lockable);
    }
    OCAModel::OcaStatus Lock() override { return context_->Call(ono_, {1, 3}, 0, {}); }
    OCAModel::OcaStatus Unlock() override { return context_->Call(ono_, {1, 4}, 0, {}); }
    OCAModel::OcaStatus GetRole(std::string& role) override { return Get({1, 5}, role_, role); }

    std::vector<Read> Reads() override {
        return {{{1, 2},
                 [this](Ocp1::Reader& r) {
                     Store({1, 2}, lockable_, r.boolean());
                 }},
                {{1, 5}, [this](Ocp1::Reader& r) {
                     Store({1, 5}, role_, r.string());
                 }}};
    }
    void ReadFailed(Ocp1::MethodId method, OCAModel::OcaStatus status) override {
        std::lock_guard lock(context_->Mutex());
        failed_[{method.defLevel, method.index}] = status;
        context_->NoteValueChange();
    }
    std::optional<OCAModel::OcaDynamicValue> Apply(OCAModel::OcaPropertyID,
                                                   Ocp1::Reader&) override {
        return std::nullopt;
    }

  protected:
    MirrorContext& Context() { return *context_; }
    OCAModel::OcaONo Number() const { return ono_; }

    // The kept value, or the status its read failed with.
    template <class T>
    OCAModel::OcaStatus Get(Ocp1::MethodId getter, const T& field, T& out) {
        return ReadKept(getter, [&] { out = field; });
    }
    template <class T>
    void Store(Ocp1::MethodId getter, T& field, T value) {
        Keep(getter, [&] { field = std::move(value); });
    }
    // Runs `copy` (out of the kept values) under the mutex unless the getter's read failed.
    template <class Copy>
    OCAModel::OcaStatus ReadKept(Ocp1::MethodId getter, Copy copy) {
        std::lock_guard lock(context_->Mutex());
        if (const auto f = failed_.find({getter.defLevel, getter.index}); f != failed_.end()) {
            return f->second;
        }
        copy();
        return OCAModel::OcaStatusOK;
    }
    // Runs `keep` (into the kept values) under the mutex: the getter's value has arrived.
    template <class Fill>
    void Keep(Ocp1::MethodId getter, Fill keep) {
        std::lock_guard lock(context_->Mutex());
        keep();
        failed_.erase({getter.defLevel, getter.index});
        context_->NoteValueChange();
    }
    // Writes through: the device's answer decides, and on success the mirror keeps the value.
    // While the device is gone the mirror keeps what it is given, as the settings of a unit that
    // left are kept for it, and tells it as the change of `property` (when given): a device that
    // comes back is then compared with them.
    template <class T>
    OCAModel::OcaStatus Write(Ocp1::MethodId setter, Ocp1::MethodId getter, T& field,
                              const T& value, std::optional<OCAModel::OcaPropertyID> property) {
        Ocp1::Writer w;
        try {
            Ocp1::writeValue(w, value);
        } catch (const std::invalid_argument&) {
            return static_cast<OCAModel::OcaStatus>(Ocp1::Status::ParameterError);
        }
        const auto keepForTheDeviceThatWent = [&] {
            Store(getter, field, value);
            if (property)
                context_->Changes()->Push(ono_, *property, OCAModel::OcaDynamicValue(value));
            return OCAModel::OcaStatusOK;
        };
        if (!context_->Connected()) return keepForTheDeviceThatWent();
        const OCAModel::OcaStatus status = context_->Call(ono_, setter, 1, w.take());
        if (status == OCAModel::OcaStatusOK) {
            Store(getter, field, value);
        } else if (status == static_cast<OCAModel::OcaStatus>(Ocp1::Status::DeviceError) &&
                   !context_->Connected()) {
            // The connection ended while the write was on its way.
            return keepForTheDeviceThatWent();
        }
        return status;
    }
    // The same for a property whose getter has its property's number.
    template <class T>
    OCAModel::OcaStatus Write(Ocp1::MethodId setter, Ocp1::MethodId getter, T& field,
                              const T& value) {
        return Write(setter, getter, field, value,
                     OCAModel::OcaPropertyID{getter.defLevel, getter.index});
    }
    // A notified value of type T for `field`, kept and handed on.
    template <class T>
    std::optional<OCAModel::OcaDynamicValue> Take(Ocp1::MethodId getter, T& field,
                                                  Ocp1::Reader& r) {
        T value = Ocp1::readValue<T>(r);
        Store(getter, field, value);
        return OCAModel::OcaDynamicValue(std::move(value));
    }

  private:
    std::shared_ptr<MirrorContext> context_;
    const OCAModel::OcaONo ono_;
    bool lockable_ = false;
    std::string role_;
    std::map<std::pair<std::uint16_t, std::uint16_t>, OCAModel::OcaStatus> failed_;
};

// Worker part: enabled flag, ports, label, owner and latency.
template <class Base>
class MirrorWorker : public MirrorRoot<Base> {
  public:
    using MirrorRoot<Base>::MirrorRoot;

    OCAModel::OcaStatus GetEnabled(bool& enabled) override {
        return this->Get({2, 1}, enabled_, enabled);
    }
    OCAModel::OcaStatus SetEnabled(bool enabled) override {
        return this->Write({2, 2}, {2, 1}, enabled_, enabled);
    }
    OCAModel::OcaStatus GetPorts(std::vector<OCAModel::OcaPort>& ports) override {
        ports.clear();
        return OCAModel::OcaStatusOK;
    }
    OCAModel::OcaStatus GetLabel(std::string& label) override {
        return this->Get({2, 8}, label_, label);
    }
    OCAModel::OcaStatus SetLabel(const std::string& label) override {
        return this->Write({2, 9}, {2, 8}, label_, label, OCAModel::OcaPropertyID{2, 3});
    }
    OCAModel::OcaStatus GetOwner(OCAModel::OcaONo& owner) override {
        return this->Get({2, 10}, owner_, owner);
    }
    OCAModel::OcaStatus GetLatency(float& latency) override {
        return this->Get({2, 11}, latency_, latency);
    }

    std::vector<IMirrored::Read> Reads() override {
        auto reads = MirrorRoot<Base>::Reads();
        reads.push_back({{2, 1}, [this](Ocp1::Reader& r) {
                             this->Store({2, 1}, enabled_, r.boolean());
                         }});
        reads.push_back({{2, 8}, [this](Ocp1::Reader& r) {
                             this->Store({2, 8}, label_, r.string());
                         }});
        reads.push_back({{2, 10}, [this](Ocp1::Reader& r) {
                             this->Store({2, 10}, owner_, r.u32());
                         }});
        reads.push_back({{2, 11}, [this](Ocp1::Reader& r) {
                             this->Store({2, 11}, latency_, r.f32());
                         }});
        return reads;
    }
    std::optional<OCAModel::OcaDynamicValue> Apply(OCAModel::OcaPropertyID property,
                                                   Ocp1::Reader& r) override {
        if (property == OCAModel::OcaPropertyID{2, 1}) return this->Take({2, 1}, enabled_, r);
        if (property == OCAModel::OcaPropertyID{2, 3}) return this->Take({2, 8}, label_, r);
        return MirrorRoot<Base>::Apply(property, r);
    }

  private:
    bool enabled_ = true;
    std::string label_;
    OCAModel::OcaONo owner_ = 0;
    float latency_ = 0.0f;
};

// An agent: label and owner.
class MirrorAgent : public MirrorRoot<OCAModel::IOcaAgent> {
  public:
    using MirrorRoot::MirrorRoot;
    OCAModel::OcaStatus GetLabel(std::string& label) override { return Get({2, 1}, label_, label); }
    OCAModel::OcaStatus SetLabel(const std::string& label) override {
        return Write({2, 2}, {2, 1}, label_, label);
    }
    OCAModel::OcaStatus GetOwner(OCAModel::OcaONo& owner) override {
        return Get({2, 3}, owner_, owner);
    }
    std::vector<Read> Reads() override {
        auto reads = MirrorRoot::Reads();
        reads.push_back({{2, 1}, [this](Ocp1::Reader& r) { Store({2, 1}, label_, r.string()); }});
        reads.push_back({{2, 3}, [this](Ocp1::Reader& r) { Store({2, 3}, owner_, r.u32()); }});
        return reads;
    }
    std::optional<OCAModel::OcaDynamicValue> Apply(OCAModel::OcaPropertyID property,
                                                   Ocp1::Reader& r) override {
        if (property == OCAModel::OcaPropertyID{2, 1}) return Take({2, 1}, label_, r);
        return MirrorRoot::Apply(property, r);
    }

  private:
    std::string label_;
    OCAModel::OcaONo owner_ = 0;
};

}  // namespace Ocp1Mirror
