#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <future>
#include <random>
#include <thread>

#include "DnsSd/Browser.hpp"
#include "DnsSd/Responder.hpp"

namespace DnsSd {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Long enough for a browse window and the io_context to run it on a loaded machine.
constexpr auto kDeadline = 20s;

// An io_context run by one thread for the test's lifetime.
class Network : public testing::Test {
  protected:
    Network() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~Network() override {
        work_.reset();
        thread_.join();
    }

    struct Outcome {
        std::vector<Service> services;
        std::string error;
    };

    // Browses and waits for the result; nullopt when none came before the deadline.
    std::optional<Outcome> browse(Browser& browser, std::chrono::milliseconds window) {
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        browser.browse("_oca._tcp", window,
                       [promise](std::vector<Service> services, std::string error) {
                           promise->set_value({std::move(services), std::move(error)});
                       });
        if (future.wait_for(kDeadline) != std::future_status::ready) return std::nullopt;
        return future.get();
    }

    // Names no other test run on this host uses at the same time.
    static std::string unique(const std::string& prefix) {
        static const auto run = std::to_string(std::random_device()() % 1000000);
        return prefix + "-" + run;
    }

    static const Service* find(const std::vector<Service>& services, const std::string& instance) {
        for (const auto& s : services) {
            if (s.instance == instance) return &s;
        }
        return nullptr;
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

TEST_F(Network, BrowserFindsAdvertisedServicesAndSeesOneRemoved) {
    Responder responder(io_);
    std::string whyNot;
    if (!responder.start(whyNot)) GTEST_SKIP() << "no multicast here: " << whyNot;

    const Service first{unique("SIM-TX6-A"),
                        "_oca._tcp",
                        unique("zelto-amp-a") + ".local.",
                        asio::ip::make_address_v4("127.0.1.10"),
                        65000,
                        {{"model", "TX6"}}};
    const Service second{unique("SIM-TX6-B"),
                         "_oca._tcp",
                         unique("zelto-amp-b") + ".local.",
                         asio::ip::make_address_v4("127.0.1.11"),
                         65001,
                         {}};
    ASSERT_TRUE(responder.add(first, whyNot)) << whyNot;
    ASSERT_TRUE(responder.add(second, whyNot)) << whyNot;

    Browser browser(io_);
    const auto found = browse(browser, 1500ms);
    ASSERT_TRUE(found) << "no result before the deadline";
    ASSERT_EQ(found->error, "");
    const auto* a = find(found->services, first.instance);
    const auto* b = find(found->services, second.instance);
    ASSERT_TRUE(a) << found->services.size() << " services found";
    ASSERT_TRUE(b);
    EXPECT_EQ(*a, first);
    EXPECT_EQ(*b, second);

    responder.remove(first.instance);
    const auto after = browse(browser, 1500ms);
    ASSERT_TRUE(after) << "no result before the deadline";
    ASSERT_EQ(after->error, "");
    EXPECT_FALSE(find(after->services, first.instance));
    const auto* stillThere = find(after->services, second.instance);
    ASSERT_TRUE(stillThere);
    EXPECT_EQ(*stillThere, second);

    // Brought back, it is found again.
    ASSERT_TRUE(responder.add(first, whyNot)) << whyNot;
    const auto back = browse(browser, 1500ms);
    ASSERT_TRUE(back);
    EXPECT_TRUE(find(back->services, first.instance));
}

TEST_F(Network, WithoutMulticastStartAndBrowseGiveTheReason) {
    // An address of no interface of this host (TEST-NET-3): joining the group there fails as
    // it does on a host without multicast.
    const auto nowhere = asio::ip::make_address_v4("203.0.113.7");
    Responder responder(io_, {nowhere, {}});
    std::string whyNot;
    EXPECT_FALSE(responder.start(whyNot));
    EXPECT_NE(whyNot.find("multicast DNS is not available"), std::string::npos) << whyNot;
    // It keeps the list and stays usable.
    EXPECT_TRUE(responder.add({"x", "_oca._tcp", "x.local.", {}, 1, {}}, whyNot)) << whyNot;
    responder.remove("x");

    Browser browser(io_, nowhere);
    const auto outcome = browse(browser, 100ms);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->services.empty());
    EXPECT_NE(outcome->error.find("multicast DNS is not available"), std::string::npos)
        << outcome->error;
}

TEST_F(Network, StartsOnceAndNotAfterStop) {
    Responder responder(io_);
    std::string whyNot;
    if (!responder.start(whyNot)) GTEST_SKIP() << "no multicast here: " << whyNot;
    EXPECT_FALSE(responder.start(whyNot));
    EXPECT_EQ(whyNot, "already started");
    responder.stop();
    EXPECT_FALSE(responder.start(whyNot));
    EXPECT_EQ(whyNot, "the responder is stopped");
}

TEST_F(Network, InvalidServicesAreRefusedAtAdd) {
    Responder responder(io_);
    std::string whyNot;
    EXPECT_FALSE(responder.add({std::string(64, 'a'), "_oca._tcp", "h.local.", {}, 1, {}}, whyNot));
    EXPECT_NE(whyNot.find("at most 63"), std::string::npos) << whyNot;
}

}  // namespace
}  // namespace DnsSd
