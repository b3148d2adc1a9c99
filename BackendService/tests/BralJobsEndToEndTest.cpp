// Jobs of the application interface over HTTP against the service started from the default
// project, and what the adaptation layer's event stream carries for them: request status events,
// changes that other clients make to the devices, and the project's state around them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BralEndToEnd.hpp"

using nlohmann::json;

namespace e2e {
namespace {

// Drives the service's job interface over HTTP and checks the answers against what arrives on the
// event stream and what the service reports when read back. A typical test reads the stream's
// current position, starts a job, then waits from that position for the job's status and for
// change or project events. The position must be read before the request, or an event that arrives
// quickly would lie in front of it and be missed. To show that an event did not come, a test first
// calls settle() and then looks with a wait of zero. Tests that expect a dirty project bring it
// back to up to date first, so that the change under test is what makes it dirty.
class BralJobsEndToEnd : public BralServiceFixture {
  protected:
    // Waits until what the adaptation layer sent while answering earlier requests has arrived:
    // the status of a cancelled synchronisation is sent after it.
    void settle(SseStream& stream) {
        // Read before the marker job starts, so the search cannot skip the marker's status, nor
        // take an earlier message for it.
        const auto from = stream.received();
        const auto marker = startJob({{"method", "sync"}, {"status", "cancel"}});
        ASSERT_TRUE(waitForStatus(stream, marker, from)) << shown(stream);
    }

    json projectStatus() { return expectJson(get("/bral/api/project_status"), "project status"); }
};

// Compared with the whole answer, so an additional member in the project status would fail the
// tests as well.
const json kDirty = {{"project_dirty", true}};
const json kClean = {{"project_dirty", false}};

// Status events carry the job number as text: job 5 gives {"id":"5","status":"done"}. A numeric id
// here would not equal the raw message.
json done(long long id) {
    return {{"id", std::to_string(id)}, {"status", "done"}};
}

// Needs a service on which no job has been registered yet, because the expected numbers are
// absolute.
TEST_F(BralJobsEndToEnd, AFreshServiceNumbersItsJobsFromZeroAndKeepsThemAsSent) {
    const std::vector<json> jobs = {
        {{"method", "refresh"}},
        json::object(),
        {{"frame_id", 3}, {"method", "set_mute"}, {"mute", true}, {"extra", {1, "two"}}},
        // An id of the client's own is replaced.
        {{"id", 42}, {"method", "sync"}},
    };
    // The position in the list is the expected number: the four jobs get 0, 1, 2 and 3, so the one
    // sent with id 42 is answered with 3.
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        EXPECT_EQ(registerJob(jobs[k]), static_cast<long long>(k)) << jobs[k];
    }
}

TEST_F(BralJobsEndToEnd, RefreshReportsAddedAndIncompatibleAmplifiersOnTheStream) {
    // One amplifier gets DSP firmware of another major version than its controller's.
    const json device = describedFleet().at(0);
    const std::string incompatible = device.at("identifier").get<std::string>();
    // One above the controller's major version, so the two differ whatever the fleet describes: 3,
    // also the default when the member is absent, gives 4.
    const int dspMajor = device.value("controller_major", 3) + 1;
    ASSERT_NO_FATAL_FAILURE(changeUnit(incompatible, {{"dsp_major", dspMajor}}));
    const std::string uuid = uuidOf(incompatible);
    // The changed firmware shows up in the service with a delay, so it is polled. Refreshing
    // before it is visible could count the amplifier as compatible.
    ASSERT_TRUE(waitUntil([&] {
        const json firmware = getJson("/api/v1/devices/" + uuid + "/objects/3");
        for (const auto& version : firmware.at("Versions")) {
            // The first entry for component "10" decides the result. Without such an entry the
            // condition is false and polling goes on.
            if (version.value("Component", "") == "10") return version.at("Major") == dspMajor;
        }
        return false;
    })) << "the firmware did not change";
    // Counts the incompatible amplifier too, hence the "- 1" below: with five amplifiers, four are
    // added and one is an error.
    const auto amplifiers = fleet().size();

    SseStream& stream = listen();
    auto from = stream.received();
    const auto first = startJob({{"method", "refresh"}});
    auto report = waitForStatus(stream, first, from);
    ASSERT_TRUE(report) << shown(stream);
    auto expected = done(first);
    expected["discovery_report"] = {{"added_frames", amplifiers - 1}, {"error_frames", 1}};
    // The complete raw message is compared, so the report's members and their formatting are both
    // fixed by this test.
    EXPECT_EQ(report->raw, requestStatusMessage(expected));
    // The frame list changed, so the project did.
    const auto dirty = stream.waitFor(dataIs("project_dirty"), 10s, from);
    ASSERT_TRUE(dirty) << shown(stream);
    EXPECT_EQ(dirty->raw, "event:\ndata:project_dirty");
    EXPECT_EQ(projectStatus(), kDirty);
    // The incompatible amplifier is left out of the frames but is not lost: it stays listed as the
    // one unmanaged device.
    EXPECT_EQ(expectJson(get("/bral/frames"), "frames").size(), amplifiers - 1);
    EXPECT_EQ(getJson("/api/v1/system/unmanaged_devices"), json::array({uuid}));

    // Nothing new: nothing added, the incompatible amplifier counts again, the project stays
    // as it was stored.
    ASSERT_TRUE(announceUpToDate(stream));
    // Read again after the project was announced up to date, so the project_dirty of the first
    // refresh lies before it and cannot be mistaken for a new one.
    from = stream.received();
    const auto second = startJob({{"method", "refresh"}});
    report = waitForStatus(stream, second, from);
    ASSERT_TRUE(report) << shown(stream);
    expected = done(second);
    expected["discovery_report"] = {{"added_frames", 0}, {"error_frames", 1}};
    EXPECT_EQ(report->raw, requestStatusMessage(expected));
    // The absence check below waits zero seconds, so it only means something once everything the
    // refresh caused has arrived.
    settle(stream);
    EXPECT_FALSE(stream.waitFor(dataIs("project_dirty"), 0s, from)) << shown(stream);
    EXPECT_EQ(projectStatus(), kClean);
}

TEST_F(BralJobsEndToEnd, FrameRequestsReportTheirStatusAndTakeEffect) {
    const json frame = frameOfModel(refresh(), "TX 6:9S");
    const std::string id = frame.at("id").get<std::string>();
    const std::string uuid = amplifierOf(frame).uuid;
    const json channels = expectJson(get("/bral/frames/" + id + "/channels"), "channels");
    // Guards the index 2 used next; a frame with fewer channels ends the test here instead of
    // reading past the array.
    ASSERT_GE(channels.size(), 3U);
    // The third channel, counted from zero. It has to be the same one as in the role
    // "Dev.Channels.2.Mute" read back further down.
    const std::string channel = channels[2].at("id").get<std::string>();
    // The interface lists ids as text, but jobs must name frames and channels by integers, so both
    // forms are kept: text for paths and events, numbers for requests.
    const long long frameNumber = std::stoll(id);
    const long long channelNumber = std::stoll(channel);

    SseStream& stream = listen();
    ASSERT_TRUE(announceUpToDate(stream)) << shown(stream);

    // The power status is no setting of the project: it stays clean.
    auto from = stream.received();
    auto request =
        startJob({{"frame_id", frameNumber}, {"method", "set_power_status"}, {"power_status", 0}});
    auto status = waitForStatus(stream, request, from);
    ASSERT_TRUE(status) << shown(stream);
    EXPECT_EQ(status->raw, requestStatusMessage(done(request)));
    // Searched from the same position as the status, so the test does not depend on which of the
    // two messages comes first.
    EXPECT_TRUE(stream.waitFor(
        rawIs(changeMessage("frames", id, {{"id", id}, {"power_status", 0}})), 10s, from))
        << shown(stream);
    EXPECT_EQ(expectJson(get("/bral/frames/" + id), "frame")["power_status"], 0);
    EXPECT_EQ(projectStatus(), kClean);

    // A mute is: given as a number, it reaches the channel's mute object.
    from = stream.received();
    // Sent as 1, but both the change event and the device object are expected to hold the boolean
    // true.
    request = startJob({{"frame_id", frameNumber},
                        {"method", "set_mute"},
                        {"channel_id", channelNumber},
                        {"mute", 1}});
    status = waitForStatus(stream, request, from);
    ASSERT_TRUE(status) << shown(stream);
    EXPECT_EQ(status->raw, requestStatusMessage(done(request)));
    EXPECT_TRUE(stream.waitFor(
        rawIs(changeMessage("channels", channel, {{"id", channel}, {"mute", true}})), 10s, from))
        << shown(stream);
    EXPECT_TRUE(stream.waitFor(dataIs("project_dirty"), 10s, from)) << shown(stream);
    // Read through the generic interface, which shows that the mute reached the device's object
    // and not just the frame and channel view.
    EXPECT_EQ(getJson(objectPath(uuid, "Dev.Channels.2.Mute")).at("Setting"), true);
    EXPECT_EQ(projectStatus(), kDirty);

    // A factory reset is done once the amplifier has reported its reset back.
    ASSERT_TRUE(announceUpToDate(stream)) << shown(stream);
    // The mute left the project dirty. It was brought up to date just above and the position moved
    // on, so the project_dirty found below belongs to the reset.
    from = stream.received();
    request = startJob({{"frame_id", frameNumber}, {"method", "factory_reset"}});
    status = waitForStatus(stream, request, from);
    ASSERT_TRUE(status) << shown(stream);
    EXPECT_EQ(status->raw, requestStatusMessage(done(request)));
    EXPECT_TRUE(stream.waitFor(dataIs("project_dirty"), 10s, from)) << shown(stream);
    // The reset object reads false again by the time the job is reported as done.
    EXPECT_EQ(getJson(objectPath(uuid, "Dev.Reset.Soft")).at("Setting"), false);
    EXPECT_EQ(projectStatus(), kDirty);
}

TEST_F(BralJobsEndToEnd, OnlyRequestsThatReachSomethingReportAStatus) {
    const json frame = refresh().at(0);
    const long long frameNumber = std::stoll(frame.at("id").get<std::string>());
    SseStream& stream = listen();
    struct Case {
        json job;
        // Whether a status event must follow; a request with an unknown status, method, frame or
        // channel is expected to stay silent.
        bool reported;
    };
    const std::vector<Case> cases = {
        {{{"method", "sync"}, {"status", "cancel"}}, true},
        // All amplifiers are in sync: no comparison rows come with it.
        {{{"method", "sync"}, {"status", "start"}}, true},
        {{{"method", "sync"}, {"status", "udic"}}, true},
        {{{"method", "sync"}, {"status", "udop"}}, true},
        {{{"method", "sync"}, {"status", "other"}}, false},
        {{{"frame_id", 999}, {"method", "set_power_status"}, {"power_status", 1}}, false},
        {{{"frame_id", frameNumber}, {"method", "set_mute"}, {"channel_id", 999}, {"mute", true}},
         false},
        {{{"frame_id", frameNumber}, {"method", "no such method"}}, false},
        {{{"method", "whatever"}}, false},
    };
    for (const auto& c : cases) {
        // Position, job, settle, then a look without waiting: this order lets the same code prove
        // both the presence and the absence of a status.
        const auto from = stream.received();
        const auto request = startJob(c.job);
        settle(stream);
        const auto status = waitForStatus(stream, request, from, 0s);
        EXPECT_EQ(status.has_value(), c.reported) << c.job << "\n" << shown(stream);
        // An unexpected status is compared too, which adds its text to the failure; a missing one
        // has nothing to compare.
        if (status) {
            EXPECT_EQ(status->raw, requestStatusMessage(done(request))) << c.job;
        }
    }
}

// Ids are integers of 64 bits. Any other number, or a value of another type, is refused with a
// text that says so before anything happens (no status event, no job number), and the service
// goes on; ids in range keep their answers, the largest and the smallest exactly.
TEST_F(BralJobsEndToEnd, IdsThatAreNoIntegersOfSixtyFourBitsAreBadRequests) {
    // The range is that of a signed 64-bit integer. The job and subscription messages share it and
    // differ in that a subscription also accepts a text.
    const std::string range = "an integer from -9223372036854775808 to 9223372036854775807.";
    const std::string badJob = "\"id\" must be " + range;
    const std::string badSubscription = "\"id\" must be a text or " + range;
    struct Case {
        // Kept as text because a parsed value could lose what is tested: 3.0 must stay distinct
        // from 3, and 18446744073709551616 fits no 64-bit integer.
        std::string id;  // as the body writes it
        bool job;
        bool subscription;
    };
    // The limits are tested from both sides: 9223372036854775807 is accepted and one more is
    // refused, likewise -9223372036854775808 and one less. 18446744073709551616 is 2 to the power
    // of 64, which would become 0 if cut to 64 bits. The text "12" separates the two rules:
    // refused for a job, accepted for a subscription.
    const std::vector<Case> cases = {
        {"1e300", false, false},
        {"-1e300", false, false},
        {"1.5", false, false},
        {"3.0", false, false},
        {"true", false, false},
        {"null", false, false},
        {"[1]", false, false},
        {"{}", false, false},
        {"9223372036854775808", false, false},
        {"-9223372036854775809", false, false},
        {"18446744073709551616", false, false},
        {"42", true, true},
        {"9223372036854775807", true, true},
        {"-9223372036854775808", true, true},
        {"\"12\"", false, true},
    };
    SseStream& stream = listen();
    // Counts the request status events from the given position up to what has been received. It
    // does not wait, so settle() has to run first.
    const auto statusEvents = [&stream](std::size_t from) {
        std::size_t count = 0;
        for (std::size_t k = from; k < stream.messages().size(); ++k) {
            count += stream.messages()[k].data.find(R"("type":"requests")") != std::string::npos;
        }
        return count;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Joined as text so that the id reaches the service exactly as the case writes it.
        const std::string job = R"({"id":)" + c.id + R"(,"method":"sync","status":"cancel"})";

        // Registering an empty job reveals the current number; the next registration must get one
        // more. If the empty job gets 8, next is 9.
        const auto next = registerJob(json::object()) + 1;
        const auto registered = post("/bral/api/job/register", job);
        if (c.job) {
            auto expected = json::parse(job);
            // Registering replaces the client's id by the job number; the other members come back
            // unchanged.
            expected["id"] = next;
            EXPECT_EQ(expectJson(registered, "register"), expected);
        } else {
            expectText(registered, 400, badJob, "register");
            // The refused job took no number.
            EXPECT_EQ(registerJob(json::object()), next);
        }

        const auto from = stream.received();
        const auto started = post("/bral/api/job/start", job);
        settle(stream);
        if (c.job) {
            // Starting keeps the client's id, unlike registering: 42 is answered as 42, with the
            // status overwritten by "done" and a type added.
            auto expected = json::parse(job);
            expected["status"] = "done";
            expected["type"] = "requests";
            EXPECT_EQ(expectJson(started, "start"), expected);
            // The event carries the id as text. Dumping the parsed integer keeps every digit, also
            // for the largest and smallest values.
            const json status = {{"id", json::parse(c.id).dump()}, {"status", "done"}};
            EXPECT_TRUE(stream.waitFor(rawIs(requestStatusMessage(status)), 0s, from))
                << shown(stream);
            // One status for the job itself and one for the cancelled synchronisation that
            // settle() starts.
            EXPECT_EQ(statusEvents(from), 2U) << shown(stream);
        } else {
            expectText(started, 400, badJob, "start");
            // Only the status of the settling job came.
            EXPECT_EQ(statusEvents(from), 1U) << shown(stream);
        }

        // Subscribing comes first, so an accepted id has been subscribed by the time it is
        // unsubscribed.
        for (const std::string route : {"subscribe", "unsubscribe"}) {
            const auto answer = post("/bral/api/" + route,
                                     R"({"attr":"name","id":)" + c.id + R"(,"type":"frames"})");
            if (c.subscription) {
                EXPECT_EQ(expectJson(answer, route), json::object());
            } else {
                expectText(answer, 400, badSubscription, route);
            }
        }
    }
    expectJson(get("/bral/api/version"), "the service after the refused ids");
}

// The members of a request that name its frame, channel or partner frame are integers of 64
// bits as well: anything else is refused before the request does anything.
TEST_F(BralJobsEndToEnd, FramesAndChannelsOfRequestsAreNamedByIntegers) {
    const json frame = frameOfModel(refresh(), "TX 6:9S");
    const std::string id = frame.at("id").get<std::string>();
    const long long frameNumber = std::stoll(id);
    const long long channelNumber =
        std::stoll(expectJson(get("/bral/frames/" + id + "/channels"), "channels")
                       .at(0)
                       .at("id")
                       .get<std::string>());
    // The three templates name existing frames and channels, so the one member replaced below is
    // the reason for the refusal.
    const json power = {
        {"frame_id", frameNumber}, {"method", "set_power_status"}, {"power_status", 0}};
    const json mute = {{"frame_id", frameNumber},
                       {"method", "set_mute"},
                       {"channel_id", channelNumber},
                       {"mute", true}};
    // Names the same frame on both sides. It is never sent in this form, since its case replaces
    // "with" by a refused value.
    const json assoc = {{"frame_id", frameNumber}, {"method", "assoc"}, {"with", frameNumber}};
    struct Case {
        json request;
        std::string member;
    };
    const std::vector<Case> cases = {
        {power, "frame_id"},
        {mute, "frame_id"},
        {mute, "channel_id"},
        {assoc, "with"},
    };
    // State from before the refused requests, compared again at the end to show that none of them
    // took effect.
    const json before = withoutReadings(expectJson(get("/bral/frames/" + id), "frame"));
    const json channelBefore = withoutReadings(
        expectJson(get("/bral/channels/" + std::to_string(channelNumber)), "channel"));
    for (const auto& c : cases) {
        // The double and the text both spell the number of the existing frame, so a lenient
        // conversion would accept them. With four cases and six values, 24 requests are sent.
        for (const json& value : {json(1e300), json(-1e300), json(double(frameNumber)), json(true),
                                  json(id), json(nullptr)}) {
            auto request = c.request;
            request[c.member] = value;
            // A valid job id, so the refusal must name the replaced member and not "id".
            request["id"] = 7;
            SCOPED_TRACE(request.dump());
            expectText(
                post("/bral/api/job/start", request.dump()), 400,
                "\"" + c.member +
                    "\" must be an integer from -9223372036854775808 to 9223372036854775807.",
                "start");
        }
    }
    EXPECT_EQ(withoutReadings(expectJson(get("/bral/frames/" + id), "frame")), before);
    EXPECT_EQ(withoutReadings(
                  expectJson(get("/bral/channels/" + std::to_string(channelNumber)), "channel")),
              channelBefore);
}

TEST_F(BralJobsEndToEnd, ChangesByAnotherClientArriveAndMakeTheProjectDirtyUntilDownloaded) {
    const json frame = frameOfModel(refresh(), "TX 36:9S");
    const std::string id = frame.at("id").get<std::string>();
    const std::string uuid = amplifierOf(frame).uuid;
    // The second channel, counted from zero, to match the role "Dev.Channels.1.Mute" in the first
    // case.
    const std::string channel =
        expectJson(get("/bral/frames/" + id + "/channels"), "channels").at(1).at("id");
    SseStream& stream = listen();

    struct Case {
        std::string role;
        // Serves twice: as the type in the change event and as the path segment for reading the
        // value back, as in /bral/channels/ followed by the id.
        std::string type;
        std::string target;
        std::string member;
    };
    const std::vector<Case> cases = {
        {"Dev.Channels.1.Mute", "channels", channel, "mute"},
        {"Dev.Selected", "frames", id, "selected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        // Gives each case a clean start; otherwise the dirty state of an earlier change could hide
        // that this write causes none.
        ASSERT_TRUE(announceUpToDate(stream)) << shown(stream);
        EXPECT_EQ(projectStatus(), kClean);
        auto from = stream.received();
        // A write on the generic interface, as another client makes it.
        const auto written = put(objectPath(uuid, c.role), R"({"Setting":true})");
        ASSERT_EQ(written.status, 200) << written.body;
        EXPECT_TRUE(stream.waitFor(
            rawIs(changeMessage(c.type, c.target, {{"id", c.target}, {c.member, true}})), 10s,
            from))
            << shown(stream);
        const auto dirty = stream.waitFor(dataIs("project_dirty"), 10s, from);
        ASSERT_TRUE(dirty) << shown(stream);
        EXPECT_EQ(dirty->raw, "event:\ndata:project_dirty");
        EXPECT_EQ(projectStatus(), kDirty);
        EXPECT_EQ(expectJson(get("/bral/" + c.type + "/" + c.target), "read back")[c.member], true);

        // Moved past the events of the write, and past the earlier up-to-date announcement, so the
        // one found below comes from the download.
        from = stream.received();
        // Downloading the project counts as storing it, which is what turns the dirty state back
        // to clean.
        ASSERT_EQ(get("/bral/api/system").status, 200);
        const auto clean = stream.waitFor(dataIs("project_up_to_date"), 10s, from);
        ASSERT_TRUE(clean) << shown(stream);
        EXPECT_EQ(clean->raw, "event:\ndata:project_up_to_date");
        EXPECT_EQ(projectStatus(), kClean);
    }
}

}  // namespace
}  // namespace e2e
