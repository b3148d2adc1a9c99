/*
 * Tests the lookup between model names and numbers, and the generator of identifiers for frames
 * and channels. The generator draws both from one ascending sequence, remembers them per device
 * and accepts reserved texts that can move the sequence on, also with several threads asking at
 * once.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "ModelTable.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "model/BRALPermMapSeqIDGenerator.hpp"
#include "objects/BRALDeviceModelMap.hpp"

namespace {

using BRAL::BRALDeviceModelMap;
using BRAL::BRALPermMapSeqIDGenerator;

// The sizes must agree and at() throws for an unlisted name, so a model added to the extension
// needs its entry here. Three names share number 1.
TEST(BRALDeviceModelMap, EveryModelOfTheExtensionHasItsNumber) {
    const std::map<std::string, int> numbers{
        {"TX 3:9S", 6},  {"TX 6:9S", 7},   {"TX 7:9S", 8},  {"TX 9:9S", 5},   {"TX 36:9S", 4},
        {"TX 69:9S", 3}, {"VRA 3333N", 1}, {"VRA 6666", 2}, {"VRA 7777N", 1}, {"9999 CW", 1},
        {"VRA 3H99", 9}, {"VRA 6H99", 10}, {"VRA 7H99", 11}};
    ASSERT_EQ(SimulatedAmp::models().size(), numbers.size());
    for (const auto& model : SimulatedAmp::models()) {
        EXPECT_EQ(BRALDeviceModelMap::modelNumber(model.name), numbers.at(model.name))
            << model.name;
    }
}

struct NameCase {
    std::int32_t number;
    std::string name;
    std::string expected;  // empty: not found
};

// A known name wins over the number: 5 with VRA 6666 gives VRA 6666. The trailing space in "TX
// 69:9S " makes that name unknown, so 3 decides. If neither is known, modelName throws.
TEST(BRALDeviceModelMap, TheNameWinsThenTheFirstRowWithTheNumber) {
    const std::vector<NameCase> cases{{1, "", "VRA 3333N"},         {1, "9999 CW", "9999 CW"},
                                      {5, "VRA 6666", "VRA 6666"},  {11, "vra 7h99", "VRA 7H99"},
                                      {3, "TX 69:9S ", "TX 69:9S"}, {0, "", ""},
                                      {12, "TX 1:1", ""},           {-1, "", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " '" + c.name + "'");
        if (c.expected.empty()) {
            EXPECT_THROW(BRALDeviceModelMap::modelName(c.number, c.name),
                         BRALDeviceModelMap::BRALDeviceModelMapNotFoundException);
        } else {
            EXPECT_EQ(BRALDeviceModelMap::modelName(c.number, c.name), c.expected);
        }
    }
    EXPECT_EQ(BRALDeviceModelMap::modelNumber("VRA 6H99"), 10);
    // An unknown name gives 0, not an exception, and a trailing space is enough to make it
    // unknown.
    EXPECT_EQ(BRALDeviceModelMap::modelNumber(""), 0);
    EXPECT_EQ(BRALDeviceModelMap::modelNumber("VRA 6H99 "), 0);
}

const boost::uuids::uuid kA = Common::deviceIdFromText("a");
const boost::uuids::uuid kB = Common::deviceIdFromText("b");

TEST(BRALPermMapSeqIDGenerator, FramesAndChannelsShareOneSequenceAndKeepTheirNumbers) {
    BRALPermMapSeqIDGenerator ids(1);
    EXPECT_EQ(ids.frameId(kA), "1");
    EXPECT_EQ(ids.channelId(kA, 0), "2");
    EXPECT_EQ(ids.channelId(kA, 1), "3");
    EXPECT_EQ(ids.frameId(kB), "4");
    EXPECT_EQ(ids.channelId(kB, 0), "5");
    EXPECT_EQ(ids.frameId(kA), "1");
    EXPECT_EQ(ids.channelId(kA, 1), "3");
    EXPECT_EQ(ids.channelId(kB, 0), "5");
}

struct ReserveCase {
    std::vector<std::string> reserved;
    std::string next;
};

// A reserved text is returned unchanged, but only its leading integer moves the sequence: "  12x"
// leads to 13, and 7 followed by 3 to 8. Texts without a number, below 1 or too large leave it at
// 1, as does 2147483647, which has no successor in 32 signed bits.
TEST(BRALPermMapSeqIDGenerator, ReservedNumbersMoveTheSequenceAboveThem) {
    const std::vector<ReserveCase> cases{
        {{"1"}, "2"},          {{"7", "3"}, "8"}, {{"abc"}, "1"}, {{"  12x"}, "13"},
        {{"-4"}, "1"},         {{"+9"}, "10"},    {{"0"}, "1"},   {{"99999999999"}, "1"},
        {{"2147483647"}, "1"}, {{""}, "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reserved.front());
        BRALPermMapSeqIDGenerator ids(1);
        for (std::size_t k = 0; k < c.reserved.size(); ++k) {
            ids.reserveChannelId(kA, static_cast<std::int32_t>(k), c.reserved[k]);
        }
        for (std::size_t k = 0; k < c.reserved.size(); ++k) {
            EXPECT_EQ(ids.channelId(kA, static_cast<std::int32_t>(k)), c.reserved[k]);
        }
        EXPECT_EQ(ids.frameId(kB), c.next);
    }
    BRALPermMapSeqIDGenerator ids(1);
    ids.reserveFrameId(kA, "5");
    // Replaces the first reservation; the next number lies above both.
    ids.reserveFrameId(kA, "6");
    EXPECT_EQ(ids.frameId(kA), "6");
    EXPECT_EQ(ids.frameId(kB), "7");
}

TEST(BRALPermMapSeqIDGenerator, ThreadsAskingAtOnceGetDistinctNumbers) {
    BRALPermMapSeqIDGenerator ids(1);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    // Sized before the threads start, so each appends only to its own list and needs no lock.
    std::vector<std::vector<std::string>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const auto device = Common::deviceIdFromText("device " + std::to_string(t));
            for (int k = 0; k < kPerThread; ++k) {
                // No question repeats: odd k asks for a new channel of the thread's device, even k
                // for a frame of a new device. So 4 times 500 questions must give 2000 different
                // numbers.
                got[t].push_back(k % 2 ? ids.channelId(device, k)
                                       : ids.frameId(Common::deviceIdFromText(
                                             std::to_string(t) + "/" + std::to_string(k))));
                // Adds writes between the questions; "x" holds no number and leaves the sequence
                // alone.
                if (k % 50 == 0) ids.reserveChannelId(device, -k, "x");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> all;
    for (const auto& list : got) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
    // The set sorts as text, where "1" precedes all larger numbers, but a 0 or a negative number
    // would come before it.
    EXPECT_EQ(*all.begin(), "1");
}

}  // namespace
