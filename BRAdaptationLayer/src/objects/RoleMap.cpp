/*
 * Builds a role index from one complete walk of an instance and answers exact lookups from it.
 */
#include <set>

#include "IOcaBlock.hpp"
#include "device/IDeviceInstance.hpp"
#include "objects/IBremOcaProperty.hpp"
#include "objects/OcaTree.hpp"

namespace BRAL {

std::shared_ptr<RoleMap> RoleMap::build(Common::IDeviceInstance& instance) {
    auto map = std::make_shared<RoleMap>();
    walkObjectTree(instance, [&map](const std::string& role,
                                    const std::shared_ptr<OCAModel::IOcaRoot>& object) {
        // emplace leaves an existing entry alone, so for a repeated role find() gives the first
        // object walked, while ordered_ keeps them all.
        map->roles_.emplace(role, object);
        map->ordered_.emplace_back(role, object);
        return true;
    });
    return map;
}

std::weak_ptr<OCAModel::IOcaRoot> RoleMap::find(const std::string& role) const {
    const auto found = roles_.find(role);
    return found == roles_.end() ? std::weak_ptr<OCAModel::IOcaRoot>() : found->second;
}

}  // namespace BRAL
