#pragma once

#include <vector>

#include "IOcaBlock.hpp"
#include "WorkerObject.hpp"

namespace SimulatedAmp {

// A block of the object tree; its members are fixed once the tree is built.
class Block : public WorkerObject<OCAModel::IOcaBlock> {
  public:
    Block(std::shared_ptr<ObjectContext> context, ObjectIdentity identity)
        : WorkerObject(std::move(context), {1, 1, 3}, std::move(identity)) {}

    std::uint32_t GetType() override { return 1; }
    OCAModel::OcaStatus GetMembers(
        std::vector<OCAModel::OcaObjectIdentification>& members) override {
        members = members_;
        return OCAModel::OcaStatusOK;
    }
    // Only while the tree is built, before the block is handed out.
    void AddMember(OCAModel::OcaObjectIdentification member) {
        members_.push_back(std::move(member));
    }

  private:
    std::vector<OCAModel::OcaObjectIdentification> members_;
};

}  // namespace SimulatedAmp
