#pragma once

#include <cstdint>
#include <vector>

#include "IOcaWorker.hpp"
#include "OcaTypes.hpp"

namespace OCAModel {

// A worker that contains other objects.
class IOcaBlock : public IOcaWorker {
  public:
    using IOcaWorker::IOcaWorker;

    // The block's type; always available, so there is no status.
    virtual std::uint32_t GetType() = 0;
    virtual OcaStatus GetMembers(std::vector<OcaObjectIdentification>& members) = 0;
};

}  // namespace OCAModel
