#pragma once

#include <string>
#include <vector>

#include "IOcaRoot.hpp"
#include "OcaTypes.hpp"

namespace OCAModel {

// An object that takes part in signal processing: blocks, actuators and sensors.
class IOcaWorker : public IOcaRoot {
  public:
    using IOcaRoot::IOcaRoot;

    virtual OcaStatus GetEnabled(bool& enabled) = 0;
    virtual OcaStatus SetEnabled(bool enabled) = 0;
    virtual OcaStatus GetPorts(std::vector<OcaPort>& ports) = 0;
    virtual OcaStatus GetLabel(std::string& label) = 0;
    virtual OcaStatus SetLabel(const std::string& label) = 0;
    // Object number of the block that contains this worker.
    virtual OcaStatus GetOwner(OcaONo& owner) = 0;
    // Processing latency in seconds.
    virtual OcaStatus GetLatency(float& latency) = 0;
};

}  // namespace OCAModel
