#pragma once

namespace Common {

// A fixed member of the backend that nothing else calls.
class ISystemLayer {
  public:
    virtual ~ISystemLayer() = default;
    virtual void shutdown() = 0;
};

}  // namespace Common
