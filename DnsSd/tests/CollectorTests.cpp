/*
 * Feeds a Collector hand-made responses and checks which services it resolves and which questions
 * it still has open. device() gives a service, announced() turns it into the answers of an
 * announcement, and response() wraps loose records, so a test controls what arrives, in which
 * message section and in what order. No socket is involved.
 */
#include <gtest/gtest.h>

#include "Collector.hpp"
#include "Records.hpp"

namespace DnsSd {
namespace {

Service device(const std::string& id, const std::string& address, std::uint16_t port) {
    return {id,
            "_oca._tcp",
            "zelto-amp-" + id + ".local.",
            boost::asio::ip::make_address_v4(address),
            port,
            {{"model", "TX6"}, {"flag", ""}}};
}

Message response(std::vector<Record> answers, std::vector<Record> additionals = {}) {
    Message m;
    m.flags = kFlagResponse;
    m.answers = std::move(answers);
    m.additionals = std::move(additionals);
    return m;
}

Message announced(const Service& service, bool goodbye = false) {
    return response(announcement(service, goodbye).answers);
}

TEST(Collector, ResolvesAnnouncedServices) {
    Collector collector("_oca._tcp");
    const auto a = device("SIM-2", "127.0.1.11", 65001);
    const auto b = device("SIM-1", "127.0.1.10", 65000);
    collector.take(announced(a));
    collector.take(announced(b));
    // SIM-1 is expected first although it was taken second: the result does not follow the order
    // of arrival.
    EXPECT_EQ(collector.resolved(), (std::vector<Service>{b, a}));
    EXPECT_TRUE(collector.missing().empty());
}

TEST(Collector, ResolvesFromAnswerAndAdditionalsInPieces) {
    Collector collector("_oca._tcp");
    const auto service = device("SIM-1", "127.0.1.10", 65000);
    const auto records = recordsOf(service);
    collector.take(response({records.ptr}));
    EXPECT_TRUE(collector.resolved().empty());
    EXPECT_EQ(collector.missing().size(), 2u);  // SRV and TXT
    // The SRV closes one question and opens another, as its target names the host whose address is
    // now needed, so the count stays at 2.
    collector.take(response({}, {records.srv}));
    ASSERT_EQ(collector.missing().size(), 2u);  // TXT and the host's A
    EXPECT_EQ(collector.missing()[1], (Question{records.a.name, RecordType::A}));
    collector.take(response({records.a}));
    // PTR, SRV and A are enough to resolve a service; the TXT data fills in later.
    ASSERT_EQ(collector.resolved().size(), 1u);
    EXPECT_TRUE(collector.resolved()[0].txt.empty());  // not known yet
    collector.take(response({records.txt}));
    EXPECT_EQ(collector.resolved(), std::vector<Service>{service});
}

TEST(Collector, GoodbyeTakesAServiceBack) {
    Collector collector("_oca._tcp");
    const auto a = device("SIM-1", "127.0.1.10", 65000);
    const auto b = device("SIM-2", "127.0.1.11", 65001);
    collector.take(announced(a));
    collector.take(announced(b));
    collector.take(announced(a, true));
    EXPECT_EQ(collector.resolved(), std::vector<Service>{b});
    // ... and it may come back.
    collector.take(announced(a));
    EXPECT_EQ(collector.resolved().size(), 2u);
}

TEST(Collector, IgnoresQueriesOtherTypesAndDeeperNames) {
    Collector collector("_oca._tcp");
    auto query = announced(device("SIM-1", "127.0.1.10", 65000));
    // Without the response flag the same records must not count.
    query.flags = 0;
    collector.take(query);
    auto http = device("web", "127.0.0.1", 80);
    http.type = "_http._tcp";
    collector.take(announced(http));
    // A PTR to a name that is not one label under the type.
    auto odd = recordsOf(device("SIM-3", "127.0.1.12", 65002));
    // Two labels, "a" and "b", stand before the type here.
    odd.ptr.data = Name::fromDotted("a.b._oca._tcp.local.");
    collector.take(response({odd.ptr}));
    EXPECT_TRUE(collector.resolved().empty());
    // Ignored records must not leave open questions either.
    EXPECT_TRUE(collector.missing().empty());
}

}  // namespace
}  // namespace DnsSd
