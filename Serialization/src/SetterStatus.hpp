#pragma once

#include <string>

#include "JSONSerializerException.hpp"
#include "OcaTypes.hpp"

namespace Serialization {

// A value that the object refused (its setter answered an error status, for instance a value
// out of range or a switch position that is not enabled) fails the whole application.
inline void RequireAccepted(OCAModel::OcaStatus status, const std::string& key) {
    if (status == OCAModel::OcaStatusOK) return;
    throw JSONSerializerException(JSONSerializerException::kRefused,
                                  "The object refused \"" + key + "\" (status " +
                                      std::to_string(static_cast<int>(status)) + ").");
}

}  // namespace Serialization
