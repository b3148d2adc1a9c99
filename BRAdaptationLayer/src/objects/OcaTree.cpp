/*
 * Flattens the block tree of a device instance into a sequence of role and object pairs handed to
 * a visitor. The walk resolves ids one at a time, just before each visit, and findByRoleSuffix is
 * a visitor on top of it that ends it at the first match.
 */
#include "objects/OcaTree.hpp"

#include <set>
#include <vector>

#include "IOcaBlock.hpp"
#include "device/IDeviceInstance.hpp"

namespace BRAL {

namespace {

const OCAModel::OcaObjectIdentification& rootBlockIdentification() {
    static const OCAModel::OcaObjectIdentification root(
        100, OCAModel::OcaClassIdentification({1, 1, 3}, 1));
    return root;
}

std::shared_ptr<OCAModel::IOcaRoot> lookUp(Common::IDeviceInstance& instance,
                                           const OCAModel::OcaObjectIdentification& id) {
    // A throwing lookup and an expired reference both come out as null, so a bad member costs the
    // walk only that member.
    try {
        return instance.GetObject(id).lock();
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

bool walkObjectTree(Common::IDeviceInstance& instance, const ObjectVisitor& visit) {
    auto root =
        std::dynamic_pointer_cast<OCAModel::IOcaBlock>(lookUp(instance, rootBlockIdentification()));
    if (!root) return false;
    // An explicit stack instead of recursion: the tree comes from the device.
    struct Level {
        std::vector<OCAModel::OcaObjectIdentification> members;
        std::size_t next = 0;
    };
    std::vector<Level> stack;
    // Holds the root from the start, so a block that lists itself or an ancestor cannot make the
    // walk endless.
    std::set<OCAModel::OcaONo> walked{root->GetObjectNumber()};
    const auto enter = [&stack](OCAModel::IOcaBlock& block) {
        Level level;
        if (block.GetMembers(level.members) != OCAModel::OcaStatusOK) level.members.clear();
        stack.push_back(std::move(level));
    };
    enter(*root);
    while (!stack.empty()) {
        // enter() may reallocate the stack, so this reference must not be used after it.
        auto& level = stack.back();
        if (level.next == level.members.size()) {
            stack.pop_back();
            continue;
        }
        // Advancing before the descent lets the walk resume at the following member once the
        // nested level is popped.
        const auto id = level.members[level.next++];
        auto object = lookUp(instance, id);
        if (!object) continue;
        std::string role;
        if (object->GetRole(role) != OCAModel::OcaStatusOK) continue;
        if (!visit(role, object)) return true;
        auto block = std::dynamic_pointer_cast<OCAModel::IOcaBlock>(object);
        if (block && walked.insert(block->GetObjectNumber()).second) enter(*block);
    }
    return false;
}

std::shared_ptr<OCAModel::IOcaRoot> findByRoleSuffix(Common::IDeviceInstance& instance,
                                                     const std::string& suffix) {
    std::shared_ptr<OCAModel::IOcaRoot> found;
    walkObjectTree(instance,
                   [&](const std::string& role, const std::shared_ptr<OCAModel::IOcaRoot>& object) {
                       // The size test keeps the subtraction from wrapping. For "Ch1/Gain" and
                       // "Gain" the comparison starts at 8 - 4 = 4; an empty suffix matches the
                       // first object visited.
                       if (role.size() >= suffix.size() &&
                           role.compare(role.size() - suffix.size(), suffix.size(), suffix) == 0) {
                           found = object;
                           return false;
                       }
                       return true;
                   });
    return found;
}

}  // namespace BRAL
