// The adaptation layer's recall of its stored data: the frame data, a JSON text inside the
// stored document, is copied for every frame built from it, level by level. Data nested deeper
// than the bound is refused before anything changes; data at the bound reaches the frames.
#include <gtest/gtest.h>

#include "AdaptationLayerSupport.hpp"
#include "BRALExceptions.hpp"
#include "data/JsonNesting.hpp"

namespace {

using namespace BRALTests;
using Common::ResultStatus;
using nlohmann::json;

std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

class StoredDataNesting : public AdaptationLayerFixture {};

TEST_F(StoredDataNesting, FrameDataDeeperThanTheBoundIsRefusedBeforeAnythingChanges) {
    StartFleet({{"nest-amp", "TX 6:9S"}});
    Refresh();
    const std::string uuid = Common::uuidToText(Common::deviceIdFromText("nest-amp"));
    ASSERT_EQ(bral->handlePost("/bral/notes", R"({"text":"stored"})").status, ResultStatus::Ok);
    const auto stored = json::parse(Common::textFromBytes(bral->store()));
    ASSERT_EQ(bral->handlePut("/bral/notes/1/text", R"("changed")").status, ResultStatus::Ok);

    // Frame data for the amplifier whose tags make the whole text `depth` deep, and the stored
    // document that holds it.
    const auto frameData = [&](std::size_t depth) {
        return R"({")" + uuid + R"(":{"rack":"R9","tags":)" + nested(depth - 2) + "}}";
    };
    const auto recalled = [&](std::size_t depth) {
        auto document = stored;
        document["bral"] = frameData(depth);
        return Common::bytesFromText(document.dump());
    };
    const std::size_t bound = Common::kMaxDataNesting;
    struct Case {
        std::size_t depth;
        bool accepted;
    };
    // The refused depth comes first: the accepted one changes the notes.
    for (const auto& c : {Case{bound + 1, false}, Case{bound, true}}) {
        SCOPED_TRACE(c.depth);
        if (c.accepted) {
            bral->recall(recalled(c.depth));
        } else {
            EXPECT_THROW(bral->recall(recalled(c.depth)), BRAL::BRALBadRequestException);
            EXPECT_THROW(bral->modelAdapter()->recall(Common::bytesFromText(frameData(c.depth))),
                         BRAL::BRALBadRequestException);
        }
        EXPECT_EQ(bral->handleGet("/bral/notes/1/text").body, c.accepted ? "stored" : "changed");

        // A frame built anew takes the recalled data.
        const std::string frame = GetJSON("/bral/frames").at(0).at("id");
        ASSERT_EQ(bral->handleDelete("/bral/frames/" + frame).status, ResultStatus::Ok);
        ASSERT_TRUE(waitFor([&] { return Devices().GetUnmanagedDeviceUUIDs().size() == 1; }));
        const auto report = Refresh();
        const auto frames = GetJSON("/bral/frames");
        ASSERT_EQ(frames.size(), 1U) << report;
        EXPECT_EQ(frames[0].value("rack", json()), c.accepted ? json("R9") : json());
        EXPECT_EQ(frames[0].value("tags", json()),
                  c.accepted ? json::parse(nested(c.depth - 2)) : json());
    }
}

}  // namespace
