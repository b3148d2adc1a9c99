#pragma once

#include <functional>
#include <memory>
#include <string>

#include "IOcaRoot.hpp"

namespace Common {
class IDeviceInstance;
}

namespace BRAL {

// Visits the objects of an instance depth first from its root block (object 100, an AES70
// block), members in order, each block's members before the next member. Members that cannot be
// found, and objects whose role cannot be read, are skipped; a block met a second time is not
// walked again. The visitor returns false to stop the walk. Returns whether it was stopped.
using ObjectVisitor =
    std::function<bool(const std::string& role, const std::shared_ptr<OCAModel::IOcaRoot>&)>;
bool walkObjectTree(Common::IDeviceInstance& instance, const ObjectVisitor& visit);

// The first object of the walk whose role ends with `suffix`, or null.
std::shared_ptr<OCAModel::IOcaRoot> findByRoleSuffix(Common::IDeviceInstance& instance,
                                                     const std::string& suffix);

}  // namespace BRAL
