/*
 * Holds the fixed list of amplifier models and looks models up by name. findModel searches the
 * table that models() builds on its first call, and both hand out references into that one table,
 * which stay valid until the program ends.
 */
#include "ModelTable.hpp"

#include "device/AmplifierModels.hpp"

namespace SimulatedAmp {

const std::vector<ModelInfo>& models() {
    // The TX series is the touring line with power pooling and bridging; the VRA series is the
    // installation line with fuse limiting and ToneGuard load monitoring.
    using Common::kAmplifierModelNames;
    // Rows take their names by index, so their order is tied to kAmplifierModelNames: a name
    // inserted there shifts the properties of those after it. Initialisation of a local static is
    // thread-safe.
    static const std::vector<ModelInfo> table{
        {std::string(kAmplifierModelNames[0]), 4, false, true, true, false},
        {std::string(kAmplifierModelNames[1]), 4, false, true, true, false},
        {std::string(kAmplifierModelNames[2]), 4, false, true, true, false},
        {std::string(kAmplifierModelNames[3]), 4, false, true, true, false},
        {std::string(kAmplifierModelNames[4]), 2, false, true, true, false},
        {std::string(kAmplifierModelNames[5]), 2, false, true, true, false},
        {std::string(kAmplifierModelNames[6]), 4, true, false, false, true},
        {std::string(kAmplifierModelNames[7]), 4, true, false, false, true},
        {std::string(kAmplifierModelNames[8]), 4, true, false, false, true},
        {std::string(kAmplifierModelNames[9]), 8, true, false, true, false},
        {std::string(kAmplifierModelNames[10]), 8, true, true, false, true},
        {std::string(kAmplifierModelNames[11]), 8, true, true, false, true},
        {std::string(kAmplifierModelNames[12]), 8, true, true, true, true},
    };
    return table;
}

// The match is exact, including case; an unknown name gives null, which callers must check.
const ModelInfo* findModel(const std::string& name) {
    for (const auto& model : models()) {
        if (model.name == name) return &model;
    }
    return nullptr;
}

}  // namespace SimulatedAmp
