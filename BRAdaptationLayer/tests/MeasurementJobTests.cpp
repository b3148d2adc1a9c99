/*
 * Starts calibrations and impedance sweeps on channels of simulated amplifiers and follows them to
 * their end. The outcome arrives as a status event under the request identifier given at the
 * start, so the tests wait until statusesOf finds it in the listener. The fleet has one unit that
 * measures, one whose jobs fail and one of a model without these jobs, where the start throws
 * instead.
 */
#include <gtest/gtest.h>

#include "BRALExceptions.hpp"
#include "BRALTestSupport.hpp"
#include "configuration/BremConfiguration.hpp"

namespace {

using namespace BRALTests;
using nlohmann::json;

// The request status texts a channel sent for one request identifier.
std::vector<std::string> statusesOf(EventTexts& listener, const std::string& requestId) {
    std::vector<std::string> statuses;
    for (const auto& events : listener.Changes()) {
        for (const auto& e : events) {
            if (e["path"] == json({{"type", "requests"}, {"attr", "status"}}) &&
                e["obj"]["id"] == requestId) {
                statuses.push_back(e["obj"]["status"]);
            }
        }
    }
    return statuses;
}

class MeasurementJobs : public FrameFixture {
  protected:
    void SetUp() override {
        StartFleet({{"amp", "VRA 7H99"}, {"bad", "VRA 3H99"}, {"tour", "TX 6:9S"}},
                   json{{"bad", {{"fail_jobs", true}}}});
    }
    // The channel takes the history as a weak pointer, so the fixture has to keep it alive until a
    // sweep has ended.
    std::shared_ptr<BRAL::BremConfiguration> history = std::make_shared<BRAL::BremConfiguration>();
};

TEST_F(MeasurementJobs, CalibrationAndSweepReportUnderTheirOwnRequests) {
    auto frame = MakeFrame("amp");
    auto channel = frame->channels().at(2);
    channel->startToneGuardCalibration("11");
    // Started without waiting for the calibration: the two kinds of job must not refuse each
    // other.
    channel->startImpedanceSweep("12", history);
    ASSERT_TRUE(waitFor([&] {
        return !statusesOf(*listener, "11").empty() && !statusesOf(*listener, "12").empty();
    }));
    extension->Flush();
    EXPECT_EQ(statusesOf(*listener, "11"), std::vector<std::string>{"done"});
    EXPECT_EQ(statusesOf(*listener, "12"), std::vector<std::string>{"done"});
    // The whole text sent: the content type, then a single event with its members in alphabetical
    // order, as nlohmann::json sorts keys.
    EXPECT_NE(std::find(listener->Texts().begin(), listener->Texts().end(),
                        R"(application/json{"events":[{"obj":{"id":"11","status":"done"},)"
                        R"("path":{"attr":"status","type":"requests"}}]})"),
              listener->Texts().end());

    // The finished sweep is in the history and its time in the channel's data.
    const auto sweeps = history->sweepsFor(channel->id());
    ASSERT_EQ(sweeps.size(), 1u);
    EXPECT_EQ(sweeps[0].resistances.size(), 148u);
    EXPECT_EQ(sweeps[0].phases.size(), 148u);
    const auto description = channel->toJSON();
    ASSERT_TRUE(description["last_impedance_sweep"].is_number_unsigned());
    // The channel shows the time stored with the sweep, not one taken separately.
    EXPECT_EQ(description["last_impedance_sweep"].get<std::int64_t>(), sweeps[0].timestamp);
    EXPECT_GT(description["last_calibrated"].get<std::uint64_t>(), 0u);
    // Other channels were not measured.
    EXPECT_TRUE(history->sweepsFor(frame->channels().at(3)->id()).empty());
}

TEST_F(MeasurementJobs, AStartWhileTheJobRunsFailsAloneAndTheRunningJobStillReports) {
    auto channel = MakeFrame("amp")->channels().at(0);
    channel->startToneGuardCalibration("21");
    channel->startToneGuardCalibration("22");
    ASSERT_TRUE(waitFor([&] { return !statusesOf(*listener, "21").empty(); }));
    // Not waited for separately: the refusal must have been reported by the time the running job
    // ends.
    EXPECT_EQ(statusesOf(*listener, "22"), std::vector<std::string>{"fail"});
    EXPECT_EQ(statusesOf(*listener, "21"), std::vector<std::string>{"done"});
}

TEST_F(MeasurementJobs, AFailingUnitReportsFailAndRecordsNothing) {
    auto channel = MakeFrame("bad")->channels().at(1);
    channel->startImpedanceSweep("31", history);
    channel->startToneGuardCalibration("32");
    ASSERT_TRUE(waitFor([&] {
        return !statusesOf(*listener, "31").empty() && !statusesOf(*listener, "32").empty();
    }));
    EXPECT_EQ(statusesOf(*listener, "31"), std::vector<std::string>{"fail"});
    EXPECT_EQ(statusesOf(*listener, "32"), std::vector<std::string>{"fail"});
    EXPECT_TRUE(history->sweepsFor(channel->id()).empty());
    EXPECT_FALSE(channel->storeJSON().contains("last_impedance_sweep"));
}

TEST_F(MeasurementJobs, AChannelWithoutToneGuardHasNoJobs) {
    auto channel = MakeFrame("tour")->channels().at(0);
    for (const auto& start :
         std::vector<std::function<void()>>{[&] { channel->startToneGuardCalibration("41"); },
                                            [&] { channel->startImpedanceSweep("42", history); }}) {
        // The message is compared too, which EXPECT_THROW can't do.
        try {
            start();
            ADD_FAILURE() << "no exception";
        } catch (const BRAL::BRALChannelException& e) {
            EXPECT_EQ(e.message(), "ToneGuardStatus OCA object does not exist");
        }
    }
}

}  // namespace
