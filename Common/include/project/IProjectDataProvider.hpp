#pragma once

#include <string>
#include <vector>

#include "data/Bytes.hpp"
#include "project/DeviceDescriptor.hpp"
#include "project/ProjectHeader.hpp"

namespace Common {

// Read access to a stored project: its header, the settings of its system components and the
// settings of its devices. A recall reads the whole project through this interface.
class IProjectDataProvider {
  public:
    virtual ~IProjectDataProvider() = default;

    virtual ProjectHeader header() const = 0;

    // Names of the components in the project, in their stored order (a name may repeat).
    virtual std::vector<std::string> componentNames() const = 0;

    // The settings of the first component called `name`. Throws ProjectStoreRecallException
    // (malformed package) when there is none.
    virtual Bytes componentSettings(const std::string& name) const = 0;

    // The devices of the project, in their stored order.
    virtual std::vector<DeviceDescriptor> devices() const = 0;

    // The settings of the first device with the descriptor's UUID. Throws
    // ProjectStoreRecallException (malformed package) when there is none.
    virtual Bytes deviceSettings(const DeviceDescriptor& device) const = 0;
};

}  // namespace Common
