#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "SimulatedDevice.hpp"

namespace VoskExtension {

// The simulated units on the network. Hardware outlives the extension object that talks to it:
// when the service loads its extension anew (a project recall does), the units it finds are the
// ones it left, with the settings they kept.
class SimulatedNetwork {
  public:
    // The network of this process, shared by every extension the service loads.
    static std::shared_ptr<SimulatedNetwork> Shared();

    // The unit with this description: the same unit for as long as the network has one described
    // alike (online and failing jobs are its state, not its identity), else a new one.
    std::shared_ptr<SimulatedDevice> Unit(const SimulatedDevice::Description& description);

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<SimulatedDevice>> units_;
};

}  // namespace VoskExtension
