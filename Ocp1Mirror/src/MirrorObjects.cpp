/*
 * Out-of-line parts of three mirrors: the impedance sweep sensor, the device manager and the
 * firmware manager. Reads lists the calls to the device, each with the code that decodes its
 * answer into a field, and the getters copy from those fields. Where Apply is defined, it takes a
 * notified change into the same fields. A field goes by the id of the method that reads it, so the
 * id in a getter has to match the one in Reads. The sweep sensor differs: its notification does
 * not carry the new curve, so Apply starts a further call to fetch it.
 */
#include <string>

#include "MirrorManagers.hpp"
#include "MirrorWorkers.hpp"

namespace Ocp1Mirror {

OCAModel::OcaStatus MirrorImpedanceSweepSensor::GetReading(std::vector<float>& resistances,
                                                           std::vector<float>& phases,
                                                           std::vector<float>& frequencies) {
    // All three lists are copied inside one ReadKept call, the counterpart of the single Keep in
    // TakeCurve, so the curve is handled as one unit.
    return ReadKept({level_, 1}, [&] {
        resistances = resistances_;
        phases = phases_;
        frequencies = frequencies_;
    });
}

void MirrorImpedanceSweepSensor::TakeCurve(Ocp1::Reader& r) {
    // The lists are decoded into locals first: a DecodeError in the last one leaves the kept curve
    // as it was, instead of new resistances beside old frequencies.
    auto resistances = Ocp1::readValue<std::vector<float>>(r);
    auto phases = Ocp1::readValue<std::vector<float>>(r);
    auto frequencies = Ocp1::readValue<std::vector<float>>(r);
    Keep({level_, 1}, [&] {
        resistances_ = std::move(resistances);
        phases_ = std::move(phases);
        frequencies_ = std::move(frequencies);
    });
}

std::vector<IMirrored::Read> MirrorImpedanceSweepSensor::Reads() {
    auto reads = MirrorSensor::Reads();
    reads.push_back({{level_, 1}, [this](Ocp1::Reader& r) { TakeCurve(r); }});
    return reads;
}

std::optional<OCAModel::OcaDynamicValue> MirrorImpedanceSweepSensor::Apply(
    OCAModel::OcaPropertyID property, Ocp1::Reader& r) {
    if (property != OCAModel::OcaPropertyID{level_, 1}) return MirrorSensor::Apply(property, r);
    const std::uint32_t points = r.u32();
    // The event tells only the number of points: the curve is read before the change is told,
    // and the changes the device notified after it (the end of the sweep job) wait until then.
    const std::weak_ptr<MirrorImpedanceSweepSensor> self = weak_from_this();
    const auto changes = Context().Changes();
    // The place is reserved before the call goes out, so that the answer has a ticket to fill.
    const auto ticket = changes->Reserve(Number(), property);
    Context().CallAsync(
        Number(), {level_, 1},
        [self, changes, ticket, points](OCAModel::OcaStatus status, const Ocp1::Bytes& parameters) {
            // The mirror may be gone when the answer comes. Then, as after an error status or a
            // curve that does not decode, told stays empty.
            const auto sensor = self.lock();
            std::optional<OCAModel::OcaDynamicValue> told;
            if (sensor && status == OCAModel::OcaStatusOK) {
                try {
                    Ocp1::Reader curve(parameters);
                    sensor->TakeCurve(curve);
                    told = points;
                } catch (const Ocp1::DecodeError&) {
                }
            }
            // Filled on every path, even with nothing to tell, because later changes wait for this
            // ticket.
            changes->Fill(ticket, std::move(told));
        });
    // The caller gets no value to push, since this change goes out through the ticket.
    return std::nullopt;
}

OCAModel::OcaStatus MirrorDeviceManager::GetManagers(
    std::vector<OCAModel::OcaManagerDescriptor>& managers) {
    return Get({3, 19}, managers_, managers);
}

OCAModel::OcaStatus MirrorDeviceManager::GetModelDescription(
    OCAModel::OcaModelDescription& description) {
    return ReadKept({3, 6}, [&] { description = description_; });
}

std::vector<IMirrored::Read> MirrorDeviceManager::Reads() {
    auto reads = MirrorRoot::Reads();
    reads.push_back({{3, 3}, [this](Ocp1::Reader& r) { Store({3, 3}, serial_, r.string()); }});
    reads.push_back({{3, 4}, [this](Ocp1::Reader& r) { Store({3, 4}, name_, r.string()); }});
    reads.push_back({{3, 6}, [this](Ocp1::Reader& r) {
                         OCAModel::OcaModelDescription d;
                         d.Manufacturer = r.string();
                         d.Name = r.string();
                         d.Version = r.string();
                         Keep({3, 6}, [&] { description_ = std::move(d); });
                     }});
    reads.push_back({{3, 19}, [this](Ocp1::Reader& r) {
                         auto managers = r.list([](Ocp1::Reader& in) {
                             // Read into locals in wire order, since C++ does not fix the order in
                             // which constructor arguments are evaluated.
                             const auto ono = in.objectNumber();
                             auto name = in.string();
                             const auto id = in.classIdentification();
                             return OCAModel::OcaManagerDescriptor(ono, std::move(name), id.classId,
                                                                   id.classVersion);
                         });
                         Store({3, 19}, managers_, std::move(managers));
                     }});
    return reads;
}

std::optional<OCAModel::OcaDynamicValue> MirrorDeviceManager::Apply(
    OCAModel::OcaPropertyID property, Ocp1::Reader& r) {
    if (property == OCAModel::OcaPropertyID{3, 4}) return Take({3, 4}, name_, r);
    // Property and method numbers differ here: the serial number is notified as property 3.2 but
    // kept under 3.3, the method that reads it.
    if (property == OCAModel::OcaPropertyID{3, 2}) return Take({3, 3}, serial_, r);
    return MirrorRoot::Apply(property, r);
}

OCAModel::OcaStatus MirrorFirmwareManager::GetComponentVersions(
    std::vector<OCAModel::OcaVersion>& versions) {
    return Get({3, 1}, versions_, versions);
}

std::vector<IMirrored::Read> MirrorFirmwareManager::Reads() {
    auto reads = MirrorRoot::Reads();
    reads.push_back({{3, 1}, [this](Ocp1::Reader& r) {
                         auto versions = r.list([](Ocp1::Reader& in) {
                             const auto major = in.u32();
                             const auto minor = in.u32();
                             const auto build = in.u32();
                             const auto component = in.u16();
                             // The component number goes in as text: 1, 2, 3 with component 0
                             // becomes version 1, 2, 3, 0 and the string "0".
                             return OCAModel::OcaVersion(major, minor, build, 0,
                                                         std::to_string(component));
                         });
                         Store({3, 1}, versions_, std::move(versions));
                     }});
    return reads;
}

}  // namespace Ocp1Mirror
