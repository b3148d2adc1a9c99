// The adaptation layer's event stream of the running service, started from the default
// project: the stream itself, the adaptation layer's events on it, clients that go away, the end
// of the service, and a check with an independent EventSource client.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BralEndToEnd.hpp"
#include "ServiceFixture.hpp"

using nlohmann::json;

namespace fs = std::filesystem;

namespace e2e {
namespace {

const std::string kGreeting = "\n\nretry: 3000\n\ndata: Bienvenue!\n\n";

// A stream becomes the adaptation layer's listener just after its greeting.
using BralEventStreamEndToEnd = BralServiceFixture;

TEST_F(BralEventStreamEndToEnd, StreamOpensWithItsHeadersAndGreeting) {
    for (const std::string path : {"/bral/api/sse", "/bral/sse"}) {
        SCOPED_TRACE(path);
        SseStream stream(port(), path);
        const auto& head = stream.head();
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(namesAfterCors(head),
                  (std::vector<std::string>{"Content-Type", "Cache-Control", "Connection",
                                            "Content-Encoding", "X-Accel-Buffering",
                                            "Transfer-Encoding"}));
        EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
        EXPECT_EQ(head.header("Cache-Control"), "no-cache");
        EXPECT_EQ(head.header("Connection"), "keep-alive");
        EXPECT_EQ(head.header("Content-Encoding"), "identity");
        EXPECT_EQ(head.header("X-Accel-Buffering"), "no");
        EXPECT_EQ(head.header("Transfer-Encoding"), "identity");
        ASSERT_TRUE(stream.waitFor([](const SseMessage& m) { return m.data == "Bienvenue!"; }));
        EXPECT_EQ(stream.body(), kGreeting);
    }
}

TEST_F(BralEventStreamEndToEnd, ProjectStateChangesArriveAsUnnamedEvents) {
    SseStream stream(port(), "/bral/api/sse");
    ASSERT_TRUE(announceUpToDate(stream)) << stream.body();
    ASSERT_EQ(post("/bral/notes", R"({"text":"to do"})").status, 200);
    const auto dirty =
        stream.waitFor([](const SseMessage& m) { return m.data == "project_dirty"; });
    ASSERT_TRUE(dirty) << stream.body();
    EXPECT_EQ(dirty->raw, "event:\ndata:project_dirty");
}

// Every write that turns a saved project dirty says so once on the stream; a write that fails
// changes nothing and says nothing.
TEST_F(BralEventStreamEndToEnd, EveryChangeOfASavedProjectIsAnnouncedOnce) {
    ASSERT_EQ(post("/bral/notes", R"({"text":"to do"})").status, 200);
    struct Case {
        std::string what;
        std::function<HttpResponse()> write;
        int status;
    };
    const std::vector<Case> cases = {
        {"a frame added", [this] { return post("/bral/frames", R"({"model":6})"); }, 200},
        {"a configuration value deleted", [this] { return del("/bral/notes/1"); }, 200},
        {"a configuration value written", [this] { return post("/bral/notes", "{}"); }, 200},
        {"a configuration path that names nothing",
         [this] { return put("/bral/nosuch/section", "{}"); }, 404},
        {"a configuration body that is no JSON", [this] { return post("/bral/notes", "{"); }, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SseStream stream(port(), "/bral/api/sse");
        ASSERT_TRUE(announceUpToDate(stream)) << stream.body();
        const auto from = stream.received();
        ASSERT_EQ(c.write().status, c.status);
        const bool changed = c.status == 200;
        EXPECT_EQ(getJson("/bral/api/project_status"), json({{"project_dirty", changed}}));
        // A second change of the dirty project is not announced again.
        if (changed) {
            ASSERT_EQ(post("/bral/notes", "{}").status, 200);
        }
        // Events are handed to the stream in order, before the request that caused them
        // answers: once the status of a later request has arrived, so has every announcement.
        const auto sentinel = startJob({{"method", "sync"}, {"status", "cancel"}});
        ASSERT_TRUE(waitForStatus(stream, sentinel, from)) << shown(stream);
        std::size_t dirty = 0;
        for (std::size_t i = from; i < stream.messages().size(); ++i) {
            if (stream.messages()[i].data == "project_dirty") ++dirty;
        }
        EXPECT_EQ(dirty, changed ? 1U : 0U) << shown(stream);
    }
}

// Two user interfaces stay current at once: every stream gets every event, and one that leaves
// takes nothing from the other.
TEST_F(BralEventStreamEndToEnd, EveryOpenStreamReceivesTheEvents) {
    SseStream first(port(), "/bral/api/sse");
    ASSERT_TRUE(announceUpToDate(first)) << first.body();
    auto second = std::make_unique<SseStream>(port(), "/bral/api/sse");
    ASSERT_TRUE(announceUpToDate(*second)) << second->body();

    // A download announces "project_up_to_date" to each of them.
    const auto fromFirst = first.received();
    const auto fromSecond = second->received();
    ASSERT_EQ(get("/bral/api/system").status, 200);
    EXPECT_TRUE(first.waitFor(dataIs("project_up_to_date"), 10s, fromFirst)) << shown(first);
    EXPECT_TRUE(second->waitFor(dataIs("project_up_to_date"), 10s, fromSecond)) << shown(*second);

    // The newer stream leaves; the first one still hears the project change.
    second->close();
    second.reset();
    const auto from = first.received();
    ASSERT_EQ(post("/bral/notes", "{}").status, 200);
    EXPECT_TRUE(first.waitFor(dataIs("project_dirty"), 10s, from)) << shown(first);
}

TEST_F(BralEventStreamEndToEnd, StreamWhoseClientWentAwayDoesNotBreakTheService) {
    {
        SseStream gone(port(), "/bral/api/sse");
        ASSERT_TRUE(announceUpToDate(gone));
        gone.close();
    }
    // The next events find the client gone; the stream ends and leaves.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(get("/bral/api/system").status, 200);
    EXPECT_EQ(get("/bral/api/version").status, 200);
    SseStream fresh(port(), "/bral/api/sse");
    EXPECT_TRUE(announceUpToDate(fresh)) << fresh.body();
}

TEST_F(BralEventStreamEndToEnd, StopEndsOpenStreams) {
    SseStream listening(port(), "/bral/api/sse");
    ASSERT_TRUE(announceUpToDate(listening));
    SseStream other(port(), "/bral/sse");
    stopService();
    EXPECT_TRUE(listening.waitForEnd());
    EXPECT_TRUE(other.waitForEnd());
}

TEST_F(BralEventStreamEndToEnd, IndependentClientReadsTheGreetingAndAnUnnamedEvent) {
    const fs::path client = ZELTO_SSE_CLIENT_DIR;
    const std::string node = onPath("node");
    ASSERT_FALSE(node.empty()) << "node is not installed; it runs the independent event stream "
                                  "client (apt-get install nodejs npm)";
    ASSERT_TRUE(fs::exists(client / "node_modules" / "eventsource" / "package.json"))
        << "the eventsource package is not installed; run: npm ci --prefix " << client.string();

    ChildProcess listener(
        node, {(client / "listen.mjs").string(),
               "http://127.0.0.1:" + std::to_string(port()) + "/bral/api/sse", "1", "20000"});
    ASSERT_TRUE(listener.waitForOutput("\n", 20000)) << listener.out() << listener.err();
    // The stream listens once its greeting is out; until the client has an event, announce again.
    bool announced = false;
    for (int attempt = 0; attempt < 50 && !announced; ++attempt) {
        ASSERT_EQ(get("/bral/api/system").status, 200);
        announced = listener.waitForOutput("project_up_to_date", 200);
    }
    ASSERT_EQ(listener.wait(30000), 0) << listener.out() << listener.err();

    std::vector<json> lines;
    std::stringstream out(listener.out());
    for (std::string line; std::getline(out, line);) lines.push_back(json::parse(line));
    EXPECT_EQ(lines,
              (std::vector<json>{json({{"greeting", "Bienvenue!"}}),
                                 json({{"type", "message"}, {"data", "project_up_to_date"}})}));
}

}  // namespace
}  // namespace e2e
