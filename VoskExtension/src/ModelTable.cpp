#include "ModelTable.hpp"

namespace VoskExtension {

const std::vector<ModelInfo>& models() {
    // The TX series is the touring line with power pooling and bridging; the VRA series is the
    // installation line with fuse limiting and ToneGuard load monitoring.
    static const std::vector<ModelInfo> table{
        {"TX 3:9S", 4, false, true, true, false},   {"TX 6:9S", 4, false, true, true, false},
        {"TX 7:9S", 4, false, true, true, false},   {"TX 9:9S", 4, false, true, true, false},
        {"TX 36:9S", 2, false, true, true, false},  {"TX 69:9S", 2, false, true, true, false},
        {"VRA 3333N", 4, true, false, false, true}, {"VRA 6666", 4, true, false, false, true},
        {"VRA 7777N", 4, true, false, false, true}, {"9999 CW", 8, true, false, true, false},
        {"VRA 3H99", 8, true, true, false, true},   {"VRA 6H99", 8, true, true, false, true},
        {"VRA 7H99", 8, true, true, true, true},
    };
    return table;
}

const ModelInfo* findModel(const std::string& name) {
    for (const auto& model : models()) {
        if (model.name == name) return &model;
    }
    return nullptr;
}

}  // namespace VoskExtension
