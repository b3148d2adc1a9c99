#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SimulatedDevice.hpp"

namespace VoskExtension {

using SimulatedAmp::SimulatedDevice;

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
    // The fleet that settings made the network's: from now on the network keeps only these
    // units; the others leave it (and go once no extension drives them).
    void Keep(const std::vector<std::shared_ptr<SimulatedDevice>>& fleet);
    // How many units the network keeps.
    std::size_t Size();

  private:
    std::mutex mutex_;
    // By identifier; units that share one differ in their description.
    std::map<std::string, std::vector<std::shared_ptr<SimulatedDevice>>> units_;
};

}  // namespace VoskExtension
