// Every JSON the extension parses from a project (its settings, the device blocks of both formats)
// keeps the data nesting bound: parsed values are copied and, when refused, written into the
// message, level by level. Data at the bound is read; one level more is refused unparsed.
#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "Scheduler.hpp"
#include "VoskTestSupport.hpp"
#include "data/JsonNesting.hpp"

namespace {

using namespace VoskTests;
using nlohmann::json;

const std::size_t kBound = Common::kMaxDataNesting;

std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// A block of the application's earlier release: the offset of the frame, the header, the frame.
Common::Bytes legacyBlock(const std::string& header, const std::string& frame) {
    const std::uint32_t offset = static_cast<std::uint32_t>(4 + header.size());
    Common::Bytes bytes{static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                        static_cast<std::uint8_t>(offset >> 16),
                        static_cast<std::uint8_t>(offset >> 24)};
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    return bytes;
}

std::string legacyHeader(const std::string& extra) {
    return R"({"format":"BREM_LEGACY_JSON","type_id":"TX 6:9S","unique_id":"deep-amp")" + extra +
           "}";
}

// The store block of a fresh instance with `change` applied, written as text; `deep` in it
// (as a JSON text "deep") becomes `replacement`.
Common::Bytes instanceBlock(const std::function<void(json&)>& change,
                            const std::string& replacement) {
    auto scheduler = std::make_shared<SimulatedAmp::Scheduler>();
    const auto stored =
        SimulatedAmp::AmplifierInstance::Create(*SimulatedAmp::findModel("TX 6:9S"), scheduler,
                                                std::make_shared<SimulatedAmp::SimulationKnobs>())
            ->Store();
    json block = json::parse(stored.begin(), stored.end());
    block["identifier"] = "deep-amp";
    change(block);
    std::string text = block.dump();
    const auto at = text.find(R"("deep")");
    if (at != std::string::npos) text.replace(at, 6, replacement);
    return Common::bytesFromText(text);
}

class VoskNesting : public ::testing::Test {
  protected:
    void TearDown() override { extension->shutdown(); }

    // Recalls one device block as a project recall does; the refusal's text, empty when none.
    std::string RecallDevice(const Common::Bytes& block) {
        auto lock = layer->AcquireInitializationLock();
        extension->recall(Common::bytesFromText(R"({"network":"offline"})"));
        try {
            extension->recallDevices(*layer, {block});
        } catch (const Common::ExtensionException& e) {
            return e.message;
        }
        return "";
    }

    // The name of the recalled device; "(none)" when no device was reported.
    std::string DeviceName() {
        const auto uuid = Common::deviceIdFromText("deep-amp");
        if (layer->GetDeviceUUIDs().empty()) return "(none)";
        auto device = layer->GetDevice(uuid);
        std::lock_guard lock(*device->GetLock());
        std::string name;
        std::dynamic_pointer_cast<OCAModel::IOcaDeviceManager>(
            device->GetActiveInstance().instance->GetObject({1, {}}).lock())
            ->GetDeviceName(name);
        return name;
    }

    Common::ZeltoSubscriptionManager subscriptions{nullptr};
    std::shared_ptr<DeviceLayer::DeviceLayerImpl> layer =
        std::make_shared<DeviceLayer::DeviceLayerImpl>(subscriptions);
    std::shared_ptr<Common::IExtension> extension = VoskExtension::VoskExtension::Instance();
};

struct BlockCase {
    std::string what;
    Common::Bytes block;
    std::string refusal;  // the start of the refusal's text; empty: recalled
    std::string name;     // the recalled device's name, "(none)" when none was reported
};

class VoskNestingCases : public VoskNesting, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(VoskNestingCases, DeviceBlocksAreReadUpToTheBound) {
    const auto& c = GetParam();
    const std::string refusal = RecallDevice(c.block);
    if (c.refusal.empty()) {
        EXPECT_EQ(refusal, "");
    } else {
        EXPECT_EQ(refusal.substr(0, c.refusal.size()), c.refusal) << refusal.substr(0, 200);
    }
    EXPECT_EQ(DeviceName(), c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, VoskNestingCases,
    ::testing::Values(
        BlockCase{"instance block at the bound",
                  instanceBlock(
                      [](json& block) {
                          block["device_name"] = "Deep";
                          block["x"] = "deep";
                      },
                      nested(kBound - 1)),
                  "", "Deep"},
        BlockCase{"instance block one past",
                  instanceBlock([](json& block) { block["x"] = "deep"; }, nested(kBound)),
                  "Invalid device block: nested too deeply.", "(none)"},
        // A setting's value is written into the refusal: at the bound it is read and refused
        // for what it is.
        BlockCase{"setting at the bound",
                  instanceBlock([](json& block) { block["settings"].begin().value() = "deep"; },
                                nested(kBound - 2)),
                  "Invalid value [[", "(none)"},
        BlockCase{"setting one past",
                  instanceBlock([](json& block) { block["settings"].begin().value() = "deep"; },
                                nested(kBound - 1)),
                  "Invalid device block: nested too deeply.", "(none)"},
        BlockCase{"setting far past",
                  instanceBlock([](json& block) { block["settings"].begin().value() = "deep"; },
                                nested(1'000'000)),
                  "Invalid device block: nested too deeply.", "(none)"},
        BlockCase{"legacy header at the bound",
                  legacyBlock(legacyHeader(R"(,"x":)" + nested(kBound - 1)), R"({"name":"Old"})"),
                  "", "Old"},
        BlockCase{"legacy header one past",
                  legacyBlock(legacyHeader(R"(,"x":)" + nested(kBound)), R"({"name":"Old"})"),
                  "Invalid device block: legacy header is nested too deeply.", "(none)"},
        // The frame is optional: one that cannot be read carries nothing over.
        BlockCase{"legacy frame at the bound",
                  legacyBlock(legacyHeader(""), R"({"name":"Old","x":)" + nested(kBound - 1) + "}"),
                  "", "Old"},
        BlockCase{"legacy frame one past",
                  legacyBlock(legacyHeader(""), R"({"name":"Old","x":)" + nested(kBound) + "}"), "",
                  ""},
        BlockCase{"legacy frame far past",
                  legacyBlock(legacyHeader(""), R"({"name":"Old","x":)" + nested(1'000'000) + "}"),
                  "", ""}),
    [](const ::testing::TestParamInfo<BlockCase>& info) {
        std::string name;
        for (const char c : info.param.what)
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// The instance reads its own blocks (also on a scratch instance before any device is reported).
TEST_F(VoskNesting, AnInstanceReadsItsBlockUpToTheBound) {
    auto scheduler = std::make_shared<SimulatedAmp::Scheduler>();
    const auto instance =
        SimulatedAmp::AmplifierInstance::Create(*SimulatedAmp::findModel("TX 6:9S"), scheduler,
                                                std::make_shared<SimulatedAmp::SimulationKnobs>());
    instance->Recall(instanceBlock([](json& block) { block["x"] = "deep"; }, nested(kBound - 1)));
    EXPECT_EQ(instance->GetDeviceIdentifier(), "deep-amp");
    try {
        instance->Recall(instanceBlock(
            [](json& block) {
                block["identifier"] = "other";
                block["x"] = "deep";
            },
            nested(kBound)));
        ADD_FAILURE() << "accepted";
    } catch (const Common::ExtensionException& e) {
        EXPECT_EQ(e.message, "Device block is nested too deeply.");
    }
    EXPECT_EQ(instance->GetDeviceIdentifier(), "deep-amp");
}

// The extension's own settings keep the same bound as the project data they travel with.
TEST_F(VoskNesting, SettingsAreReadUpToTheBound) {
    const auto settings = [](std::size_t kept) {
        return Common::bytesFromText(R"({"network":"offline","kept":)" + nested(kept) + "}");
    };
    extension->recall(settings(kBound - 1));
    const auto stored = json::parse(Common::textFromBytes(extension->store()));
    EXPECT_EQ(stored.at("kept"), json::parse(nested(kBound - 1)));
    try {
        extension->recall(settings(kBound));
        ADD_FAILURE() << "accepted";
    } catch (const Common::ExtensionException& e) {
        EXPECT_EQ(e.message, "Invalid vosk settings: nested too deeply.");
    }
    EXPECT_EQ(json::parse(Common::textFromBytes(extension->store())), stored);
}

}  // namespace
