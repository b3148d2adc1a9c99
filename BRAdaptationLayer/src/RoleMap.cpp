/*
 * Walks a device's object tree once and keeps the result twice, as a lookup by role and as a list
 * in walk order that holds each visited object; looking up an unknown role gives an empty weak
 * pointer.
 */
#include <set>

#include "IBremOcaProperty.hpp"
#include "IOcaBlock.hpp"
#include "OcaTree.hpp"
#include "device/IDeviceInstance.hpp"

namespace BRAL {

std::shared_ptr<RoleMap> RoleMap::build(Common::IDeviceInstance& instance) {
    auto map = std::make_shared<RoleMap>();
    walkObjectTree(instance, [&map](const std::string& role,
                                    const std::shared_ptr<OCAModel::IOcaRoot>& object) {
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
