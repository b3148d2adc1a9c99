#pragma once

#include <boost/uuid/uuid.hpp>
#include <string>

namespace Common {

// One device listed in a project: its type identifier and its UUID.
struct DeviceDescriptor {
    std::string deviceTypeID;
    boost::uuids::uuid deviceUUID{};

    bool operator==(const DeviceDescriptor&) const = default;
};

}  // namespace Common
