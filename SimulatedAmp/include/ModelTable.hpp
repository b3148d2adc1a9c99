#pragma once

#include <string>
#include <vector>

namespace SimulatedAmp {

// What a simulated amplifier model offers. The model name is the device type identifier.
struct ModelInfo {
    std::string name;
    int channels = 0;
    bool fuseLimiter = false;
    bool powerPool = false;
    bool bridge = false;
    bool toneGuard = false;
};

// Every model the extension simulates, in a fixed order.
const std::vector<ModelInfo>& models();

// The model of that name, or null.
const ModelInfo* findModel(const std::string& name);

}  // namespace SimulatedAmp
