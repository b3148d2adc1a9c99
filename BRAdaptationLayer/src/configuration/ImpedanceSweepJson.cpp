/*
 * Turns stored sweeps into JSON and holds the fixed frequency table, with both JSON functions
 * passing their float vectors through one shared helper and neither of them reading the table.
 */
#include "configuration/ImpedanceSweepJson.hpp"

#include <nlohmann/json.hpp>

namespace BRAL {

namespace {

nlohmann::json numbers(const std::vector<float>& values) {
    nlohmann::json array = nlohmann::json::array();
    // Widening to double is exact, so a float's rounding shows: 0.1f is written as
    // 0.10000000149011612. An empty vector gives [].
    for (const float value : values) array.push_back(static_cast<double>(value));
    return array;
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference. Too
// few values would still compile and leave zeros at the end.
const std::array<float, kImpedanceSweepPoints>& impedanceSweepFrequencies() {
    // The device's steps are not uniform (193 is followed by 216, 1931 by 2156).
    static const std::array<float, kImpedanceSweepPoints> frequencies{
        21,    22,    23,    24,    25,    26,    27,    28,    30,    31,    33,    34,    36,
        38,    39,    41,    43,    45,    47,    49,    52,    53,    56,    59,    62,    65,
        68,    70,    74,    77,    81,    84,    89,    93,    98,    102,   107,   112,   117,
        122,   128,   134,   141,   147,   154,   161,   169,   176,   185,   193,   216,   225,
        244,   253,   263,   272,   281,   300,   309,   328,   338,   356,   375,   394,   413,
        431,   450,   469,   488,   516,   534,   563,   591,   619,   647,   675,   703,   741,
        769,   806,   844,   891,   928,   975,   1022,  1069,  1116,  1172,  1219,  1275,  1341,
        1406,  1472,  1538,  1613,  1688,  1763,  1847,  1931,  2156,  2250,  2438,  2531,  2625,
        2719,  2813,  3000,  3094,  3281,  3375,  3563,  3750,  3938,  4125,  4313,  4500,  4688,
        4875,  5156,  5344,  5625,  5906,  6188,  6469,  6750,  7031,  7406,  7688,  8063,  8438,
        8906,  9281,  9750,  10219, 10688, 11156, 11719, 12188, 12750, 13406, 14063, 14719, 15375,
        16125, 16875, 17625, 18469, 19313};
    return frequencies;
}

nlohmann::json latestSweepJson(const std::vector<ImpedanceSweep>& sweeps) {
    // front() below needs at least one sweep.
    if (sweeps.empty()) return nlohmann::json::array();
    const ImpedanceSweep* latest = &sweeps.front();
    for (const auto& sweep : sweeps) {
        // The input need not be sorted. Timestamps 5, 9, 9 select the second sweep, as the last is
        // not greater.
        if (sweep.timestamp > latest->timestamp) latest = &sweep;
    }
    return numbers(latest->resistances);
}

nlohmann::json allSweepsJson(const std::vector<ImpedanceSweep>& sweeps) {
    nlohmann::json all = nlohmann::json::array();
    for (const auto& sweep : sweeps) {
        // Each pair starting with a string becomes a member, so the braces form an object. The
        // timestamp is left out.
        all.push_back({{"resistances", numbers(sweep.resistances)},
                       {"phases", numbers(sweep.phases)},
                       {"frequencies", numbers(sweep.frequencies)}});
    }
    return all;
}

}  // namespace BRAL
