#pragma once

#include <cstdint>
#include <optional>

#include "IOcaDevice.hpp"
#include "OcaTypes.hpp"
#include "Ocp1/Messages.hpp"

namespace Ocp1Device {

// The answer to one method call: its status and, on success, the encoded out-parameters.
struct CallResult {
    Ocp1::Status status = Ocp1::Status::OK;
    std::uint8_t parameterCount = 0;
    Ocp1::Bytes parameters;
};

// Calls the AES70 method `command.method` of `object` through the object's interfaces, with the
// command's encoded in-parameters. Answers BadMethod for a method the object's classes do not
// define, NotImplemented for a standard method the object does not offer and BadFormat for
// parameters that do not decode. `device` resolves the members of nested blocks.
CallResult callMethod(OCAModel::IOcaDevice& device, OCAModel::IOcaRoot& object,
                      const Ocp1::Command& command);

// The wire form of `value`, the new value of `property` of `object` in a property-changed event;
// nullopt when the value has a type no property of the object has.
std::optional<Ocp1::Bytes> encodePropertyValue(OCAModel::IOcaRoot& object,
                                               OCAModel::OcaPropertyID property,
                                               const OCAModel::OcaDynamicValue& value);

}  // namespace Ocp1Device
