/*
 * Implements the bindings that need more than a plain typed read: a sensor text reduced to a
 * number, a list of channel identifiers, and the device name. The last two lock the owning frame
 * first and leave the output untouched once it is gone.
 */
#include "objects/BremOcaProperty.hpp"

#include "device/ZeltoIDGenerator.hpp"
#include "objects/IBRALChannel.hpp"
#include "objects/IBRALFrame.hpp"

namespace BRAL {

// The search is case-sensitive and matches anywhere, so "Warning, Fault 3" gives 1 and an empty
// text gives 3.
int BremOcaStatusSensorProperty::statusOf(const std::string& text) {
    if (text.find("OK") != std::string::npos) return 0;
    if (text.find("Warning") != std::string::npos) return 1;
    if (text.find("Fault") != std::string::npos) return 2;
    return 3;
}

nlohmann::json& BremOcaStatusSensorProperty::toJSON(nlohmann::json& out) {
    auto sensor = typedObject<OCAModel::IOcaStringSensor>();
    std::string text;
    if (sensor->GetString(text) != OCAModel::OcaStatusOK) fail("Can not read sensor.");
    return put(out, propertyName(), statusOf(text));
}

nlohmann::json& BremOcaChannelsBlockProperty::toJSON(nlohmann::json& out) {
    auto frame = owner_.lock();
    if (!frame) return out;
    std::string ids;
    // Channels "a" and "b" build "a b ", and the loop below trims it to "a b".
    for (const auto& channel : frame->channels()) ids += channel->id() + " ";
    while (!ids.empty() && ids.back() == ' ') ids.pop_back();
    // Always under "channels", whatever the binding is called.
    if (!ids.empty()) put(out, "channels", ids);
    return out;
}

nlohmann::json& BremOcaDeviceNameProperty::toJSON(nlohmann::json& out) {
    auto frame = owner_.lock();
    if (!frame) return out;
    auto manager = typedObject<OCAModel::IOcaDeviceManager>();
    std::string name;
    if (manager->GetDeviceName(name) != OCAModel::OcaStatusOK) {
        // A failed read does not raise here: the device identifier in angle brackets stands in for
        // the name.
        name = '<';
        name += Common::uuidToText(frame->deviceId());
        name += '>';
    }
    return put(out, propertyName(), name);
}

void BremOcaDeviceNameProperty::fromJSON(const nlohmann::json& in) {
    // Input that is no object is treated like a missing member.
    const auto member = in.is_object() ? in.find(propertyName()) : in.end();
    if (member == in.end()) fail(kPropertyMissing);
    const auto name = member->get<std::string>();
    if (typedObject<OCAModel::IOcaDeviceManager>()->SetDeviceName(name) != OCAModel::OcaStatusOK) {
        fail("Failed to update device name");
    }
}

}  // namespace BRAL
