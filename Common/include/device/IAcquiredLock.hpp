#pragma once

namespace Common {

// Held while an operation mode is in force; dropping the last reference ends it.
class IAcquiredLock {
  public:
    virtual ~IAcquiredLock() = default;
};

}  // namespace Common
