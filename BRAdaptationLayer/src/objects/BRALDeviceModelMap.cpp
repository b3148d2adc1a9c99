#include "objects/BRALDeviceModelMap.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "device/AmplifierModels.hpp"

namespace BRAL {

namespace {

using Common::kAmplifierModelNames;

// The application's number of each model, in table order.
constexpr std::array<std::pair<std::string_view, std::int32_t>, 13> kRows{{
    {kAmplifierModelNames[0], 6},    // TX 3:9S
    {kAmplifierModelNames[1], 7},    // TX 6:9S
    {kAmplifierModelNames[2], 8},    // TX 7:9S
    {kAmplifierModelNames[3], 5},    // TX 9:9S
    {kAmplifierModelNames[4], 4},    // TX 36:9S
    {kAmplifierModelNames[5], 3},    // TX 69:9S
    {kAmplifierModelNames[6], 1},    // VRA 3333N
    {kAmplifierModelNames[7], 2},    // VRA 6666
    {kAmplifierModelNames[8], 1},    // VRA 7777N
    {kAmplifierModelNames[9], 1},    // 9999 CW
    {kAmplifierModelNames[10], 9},   // VRA 3H99
    {kAmplifierModelNames[11], 10},  // VRA 6H99
    {kAmplifierModelNames[12], 11},  // VRA 7H99
}};

}  // namespace

std::int32_t BRALDeviceModelMap::modelNumber(const std::string& name) {
    for (const auto& [model, number] : kRows) {
        if (model == name) return number;
    }
    return 0;
}

std::string BRALDeviceModelMap::modelName(std::int32_t number, const std::string& name) {
    for (const auto& row : kRows) {
        if (row.first == name) return name;
    }
    for (const auto& [model, modelNumber] : kRows) {
        if (modelNumber == number) return std::string(model);
    }
    throw BRALDeviceModelMapNotFoundException();
}

}  // namespace BRAL
