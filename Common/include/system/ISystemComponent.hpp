#pragma once

#include <string>

#include "data/Bytes.hpp"

namespace Common {

// Everything that takes part in a project: its settings travel in project packages under its name.
class ISystemComponent {
  public:
    virtual ~ISystemComponent() = default;
    virtual std::string name() = 0;
    virtual Bytes store() = 0;
    virtual void recall(const Bytes& settings) = 0;
    // Opaque state taken before a project recall and handed back after it.
    virtual Bytes captureState() = 0;
    virtual void restoreState(const Bytes& state) = 0;
    // Called on every loaded component at the end of a project recall.
    virtual void reset() = 0;
};

}  // namespace Common
