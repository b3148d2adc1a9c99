/*
 * Runs Responder and Browser over real multicast sockets on this host. An io_context on a second
 * thread does the network work while the test body waits on futures or a condition variable. Tests
 * that need the multicast group are skipped, not failed, when it cannot be joined. Services put on
 * the network get names unique to the run, and results are searched rather than compared as a
 * whole, since other devices may answer too. Whatever keeps the io_context busy must end before
 * the fixture is destroyed, or its join() does not return.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "DnsSd/Browser.hpp"
#include "DnsSd/Message.hpp"
#include "DnsSd/Responder.hpp"
#include "MulticastSocket.hpp"

namespace DnsSd {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Long enough for a browse window and the io_context to run it on a loaded machine.
constexpr auto kDeadline = 20s;

// An io_context run by one thread for the test's lifetime.
class Network : public testing::Test {
  protected:
    // The guard keeps run() from returning while nothing is pending. Members are built in the
    // order of their declaration, so io_ and the guard exist before the thread uses them; keep
    // that order.
    Network() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~Network() override {
        // Dropping the guard lets run() return once no work is left, and join() waits for that, so
        // a receive still pending here would block the test.
        work_.reset();
        thread_.join();
    }

    struct Outcome {
        std::vector<Service> services;
        std::string error;
    };

    // Browses and waits for the result; nullopt when none came before the deadline.
    std::optional<Outcome> browse(Browser& browser, std::chrono::milliseconds window,
                                  const std::string& type = "_oca._tcp") {
        // Shared with the callback, which can still run after the deadline has passed and this
        // method has returned. set_value throws on a second call, so the browser must report just
        // once.
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        browser.browse(type, window, [promise](std::vector<Service> services, std::string error) {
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

    // The result points into the given vector and is valid only as long as that vector is, so keep
    // the outcome of browse() in a variable. Null means not found.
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
    // Without announcements the browser finds only what the responder answers to its queries.
    Responder::Options queriesOnly;
    queriesOnly.announcements = 0;
    Responder responder(io_, queriesOnly);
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
    // The same browser is used again: a new browse must not carry over what the last one found.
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

// Hears every multicast DNS response on the host and keeps the records.
class Listener : public std::enable_shared_from_this<Listener> {
  public:
    // Must be owned by a shared_ptr: receive() and close() call shared_from_this(), which throws
    // without one.
    explicit Listener(asio::io_context& io) : socket_(io) {}

    std::string open() {
        auto why = openMdnsSocket(socket_, {});
        if (why.empty()) receive();
        return why;
    }
    void close() {
        // The socket is closed on the io_context's thread, where the receive handler also uses it,
        // so the two cannot overlap. The captured pointer keeps the object alive until then.
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            boost::system::error_code ignored;
            self->socket_.close(ignored);
        });
    }

    // Waits until `count` records heard match; false when they did not come in time.
    bool waitFor(const std::function<bool(const Record&)>& match, std::size_t count = 1) {
        // Records heard since open() are kept, so a match that came before this call counts too.
        // The matcher runs with the mutex held and must not call back into waitFor.
        std::unique_lock lock(mutex_);
        return heard_.wait_for(lock, kDeadline, [&] {
            return static_cast<std::size_t>(
                       std::count_if(records_.begin(), records_.end(), match)) >= count;
        });
    }

  private:
    void receive() {
        // One receive is pending at a time, started again by its own handler, so buffer_ and from_
        // need no lock; records_ is shared with the test's thread and does. The handler keeps the
        // object alive until the receive ends.
        socket_.async_receive_from(
            asio::buffer(buffer_), from_,
            [self = shared_from_this()](boost::system::error_code ec, std::size_t size) {
                // Closing the socket ends the receive with an error; returning without starting
                // another lets the io_context run out of work.
                if (ec) return;
                const auto decoded = decode(std::span(self->buffer_.data(), size));
                if (decoded.message && decoded.message->isResponse()) {
                    std::lock_guard lock(self->mutex_);
                    // Only the answer section is kept, and repeats are not merged, so waitFor can
                    // count announcements.
                    for (const auto& r : decoded.message->answers) self->records_.push_back(r);
                }
                self->heard_.notify_all();
                self->receive();
            });
    }

    asio::ip::udp::socket socket_;
    std::array<std::uint8_t, 65536> buffer_{};
    asio::ip::udp::endpoint from_;
    std::mutex mutex_;
    std::condition_variable heard_;
    std::vector<Record> records_;
};

// A record that points the service type at the instance, with or without lifetime.
auto pointerTo(const Service& service, bool goodbye) {
    return [name = serviceInstanceName(service), goodbye](const Record& r) {
        const auto* target = std::get_if<Name>(&r.data);
        // A TTL of 0 is how multicast DNS withdraws a record, so a goodbye matches only with 0 and
        // an announcement only with another value.
        return r.type == RecordType::PTR && target && *target == name && (r.ttl == 0) == goodbye;
    };
}

TEST_F(Network, AnnouncesAddedServicesAndSaysGoodbye) {
    auto listener = std::make_shared<Listener>(io_);
    if (auto why = listener->open(); !why.empty()) GTEST_SKIP() << "no multicast here: " << why;
    // Closes the listener on each way out of the test from here on, a failed ASSERT included,
    // since its repeated receive would otherwise keep the fixture's join() waiting. Declared
    // before the responder, it is destroyed after it.
    struct CloseListener {
        std::shared_ptr<Listener> listener;
        ~CloseListener() { listener->close(); }
    } closeListener{listener};

    Responder responder(io_);
    std::string whyNot;
    ASSERT_TRUE(responder.start(whyNot)) << whyNot;
    const Service first{unique("SIM-TX6-D"),
                        "_oca._tcp",
                        unique("zelto-amp-d") + ".local.",
                        asio::ip::make_address_v4("127.0.1.13"),
                        65003,
                        {}};
    const Service second{unique("SIM-TX6-E"),
                         "_oca._tcp",
                         unique("zelto-amp-e") + ".local.",
                         asio::ip::make_address_v4("127.0.1.14"),
                         65004,
                         {}};
    ASSERT_TRUE(responder.add(first, whyNot)) << whyNot;
    ASSERT_TRUE(responder.add(second, whyNot)) << whyNot;

    // Announced at least twice, with the host's address.
    EXPECT_TRUE(listener->waitFor(pointerTo(first, false), 2));
    EXPECT_TRUE(listener->waitFor([&](const Record& r) {
        const auto* address = std::get_if<asio::ip::address_v4>(&r.data);
        return r.name == serviceHostName(first) && address && *address == first.address;
    }));

    responder.remove(first.instance);
    EXPECT_TRUE(listener->waitFor(pointerTo(first, true)));
    // Stopping must say goodbye for services that are still listed. The first was withdrawn above,
    // so the second is the one to wait for.
    responder.stop();
    EXPECT_TRUE(listener->waitFor(pointerTo(second, true)));
}

TEST_F(Network, AnswersAPlainDnsQueryToItsSender) {
    Responder responder(io_);
    std::string whyNot;
    if (!responder.start(whyNot)) GTEST_SKIP() << "no multicast here: " << whyNot;
    const Service service{unique("SIM-TX6-C"),
                          "_oca._tcp",
                          unique("zelto-amp-c") + ".local.",
                          asio::ip::make_address_v4("127.0.1.12"),
                          65002,
                          {}};
    ASSERT_TRUE(responder.add(service, whyNot)) << whyNot;

    // A query for the instance's SRV from an ephemeral port, as a DNS client sends it: the
    // answer comes back to that port with the query's id, whatever was announced before.
    Message query;
    query.id = 0x4242;
    query.questions.push_back({serviceInstanceName(service), RecordType::SRV});
    const auto bytes = encode(query);
    asio::ip::udp::socket client(io_, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
    boost::system::error_code ec;
    // The socket is bound already, so an answer that arrives before the receive below starts waits
    // in the socket's own buffer.
    client.send_to(asio::buffer(bytes), {asio::ip::make_address_v4("224.0.0.251"), 5353}, 0, ec);
    ASSERT_FALSE(ec) << ec.message();

    // The receive handler uses these locals by reference, so the test must not return before it
    // has run.
    std::array<std::uint8_t, 9000> buffer{};
    asio::ip::udp::endpoint from;
    std::promise<std::optional<Message>> promise;
    client.async_receive_from(asio::buffer(buffer), from,
                              [&](boost::system::error_code error, std::size_t size) {
                                  auto decoded = decode(std::span(buffer.data(), size));
                                  promise.set_value(error ? std::nullopt : decoded.message);
                              });
    auto future = promise.get_future();
    if (future.wait_for(kDeadline) != std::future_status::ready) {
        // Closing makes the pending receive finish with an error, which sets the promise to
        // nullopt; waiting for that keeps the handler from touching destroyed locals.
        asio::post(io_, [&] { client.close(); });
        future.wait();
        FAIL() << "no answer before the deadline";
    }
    const auto answer = future.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, 0x4242);
    EXPECT_EQ(answer->questions, query.questions);
    ASSERT_EQ(answer->answers.size(), 1u);
    EXPECT_EQ(std::get<SrvData>(answer->answers[0].data).port, 65002);
    // The lifetime is short because a plain DNS client does not hear a later goodbye.
    EXPECT_LE(answer->answers[0].ttl, 10u);
    ASSERT_EQ(answer->additionals.size(), 1u);
    EXPECT_EQ(std::get<asio::ip::address_v4>(answer->additionals[0].data), service.address);
}

TEST_F(Network, WithoutMulticastStartAndBrowseGiveTheReason) {
    // An address of no interface of this host (TEST-NET-3): joining the group there fails as
    // it does on a host without multicast.
    const auto nowhere = asio::ip::make_address_v4("203.0.113.7");
    Responder::Options options;
    options.interface = nowhere;
    Responder responder(io_, options);
    std::string whyNot;
    EXPECT_FALSE(responder.start(whyNot));
    EXPECT_NE(whyNot.find("multicast DNS is not available"), std::string::npos) << whyNot;
    // It keeps the list and stays usable.
    EXPECT_TRUE(responder.add(
        {"x", "_oca._tcp", "x.local.", asio::ip::make_address_v4("127.0.1.1"), 1, {}}, whyNot))
        << whyNot;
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
    // stop() is final: the object cannot be started again, and the reason differs from that of a
    // second start.
    EXPECT_FALSE(responder.start(whyNot));
    EXPECT_EQ(whyNot, "the responder is stopped");
}

TEST_F(Network, InvalidServicesAndTypesAreRefused) {
    Responder responder(io_);
    std::string whyNot;
    // The responder is not started here: add() refuses the service by itself, as its instance
    // label is one byte too long.
    EXPECT_FALSE(responder.add({std::string(64, 'a'),
                                "_oca._tcp",
                                "h.local.",
                                asio::ip::make_address_v4("127.0.1.1"),
                                1,
                                {}},
                               whyNot));
    EXPECT_NE(whyNot.find("at most 63"), std::string::npos) << whyNot;

    Browser browser(io_);
    // "_oca" is one label where validateType() wants two.
    const auto outcome = browse(browser, 100ms, "_oca");
    ASSERT_TRUE(outcome);
    EXPECT_NE(outcome->error.find("not of the form _service._proto"), std::string::npos)
        << outcome->error;
}

}  // namespace
}  // namespace DnsSd
