/*
 * Checks the path from a Service to what goes on the wire: recordsOf turns it into records, answer
 * picks those a query asks for, pack spreads them over messages, and announcement and validate
 * cover publishing and refusal. Many tests compare sections through describe(), so they fix the
 * order of the records as well as their presence. The shared kServices are const, and a test that
 * needs a variation copies one and changes the copy.
 */
#include <gtest/gtest.h>

#include "Records.hpp"

namespace DnsSd {
namespace {

// The id goes into both the instance and the host name, so "SIM-1" gives host
// "zelto-amp-SIM-1.local." and services with different ids have different A record names.
Service device(const std::string& id, const std::string& address, std::uint16_t port) {
    return {id,
            "_oca._tcp",
            "zelto-amp-" + id + ".local.",
            boost::asio::ip::make_address_v4(address),
            port,
            {{"model", "TX6"}}};
}

// Sets nothing but the questions; a test that needs known answers adds them to the returned
// message.
Message query(std::vector<Question> questions) {
    Message m;
    m.questions = std::move(questions);
    return m;
}

// The types and names of records, for comparing sections.
std::vector<std::string> describe(const std::vector<Record>& records) {
    // Each entry is the type number and the owner name: 1 is A, 12 PTR, 16 TXT, 33 SRV. Data is
    // left out, so the PTR records of two instances read the same.
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(std::to_string(r.type) + " " + r.name.toString());
    return out;
}

// The port is equal but host and address differ, so a mixed-up record shows in its name.
const std::vector<Service> kServices = {device("SIM-1", "127.0.1.10", 65000),
                                        device("SIM-2", "127.0.1.11", 65000)};

TEST(Records, OfAServiceNameTheInstanceHostAndPort) {
    const auto records = recordsOf(kServices[0]);
    // This name links the records: the PTR points to it, and SRV and TXT are stored under it.
    const auto instance = Name::fromDotted("SIM-1._oca._tcp.local.");
    EXPECT_EQ(records.ptr.name, Name::fromDotted("_oca._tcp.local."));
    EXPECT_EQ(std::get<Name>(records.ptr.data), instance);
    EXPECT_FALSE(records.ptr.cacheFlush);  // shared by every instance of the type
    EXPECT_EQ(records.srv.name, instance);
    // Priority and weight are 0; the target has to equal the A record's name below, or a client
    // could not get from SRV to address.
    EXPECT_EQ(std::get<SrvData>(records.srv.data),
              (SrvData{0, 0, 65000, Name::fromDotted("zelto-amp-SIM-1.local.")}));
    EXPECT_EQ(std::get<TxtData>(records.txt.data).strings, std::vector<std::string>{"model=TX6"});
    EXPECT_EQ(records.a.name, Name::fromDotted("zelto-amp-SIM-1.local."));
    EXPECT_EQ(std::get<boost::asio::ip::address_v4>(records.a.data).to_string(), "127.0.1.10");
    for (const auto* r : {&records.srv, &records.txt, &records.a}) EXPECT_TRUE(r->cacheFlush);
    EXPECT_EQ(records.srv.ttl, kHostRecordTtl);
    EXPECT_EQ(records.ptr.ttl, kOtherRecordTtl);
    // The second argument asks for a goodbye: the same records with TTL 0, which tells mDNS caches
    // to drop them.
    const auto goodbye = recordsOf(kServices[0], true);
    for (const auto* r : {&goodbye.ptr, &goodbye.srv, &goodbye.txt, &goodbye.a}) {
        EXPECT_EQ(r->ttl, 0u);
    }
}

// Both expected lists are in describe() form, and their order counts.
struct AnswerCase {
    const char* what;
    Question question;
    std::vector<std::string> answers;
    std::vector<std::string> additionals;
};

// GoogleTest prints a failing parameter with this operator, so the case's text appears instead of
// raw bytes.
std::ostream& operator<<(std::ostream& out, const AnswerCase& c) {
    return out << c.what;
}

class Answers : public testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, OfTheQuestion) {
    const auto& c = GetParam();
    std::vector<Record> answers;
    std::vector<Record> additionals;
    // Groups are joined in order, so the cases don't check where one group ends and the next
    // begins.
    for (const auto& group : answer(query({c.question}), kServices)) {
        answers.insert(answers.end(), group.answers.begin(), group.answers.end());
        additionals.insert(additionals.end(), group.additionals.begin(), group.additionals.end());
    }
    EXPECT_EQ(describe(answers), c.answers);
    EXPECT_EQ(describe(additionals), c.additionals);
}

// Matching ignores case, yet replies keep the service's own spelling. Additionals hold what the
// client would ask for next: PTR brings SRV, TXT and A, SRV brings A, TXT and A bring nothing.
// Both services share one type, so the service types question gets one PTR.
INSTANTIATE_TEST_SUITE_P(
    Questions, Answers,
    testing::Values(
        AnswerCase{
            "service type PTR",
            {Name::fromDotted("_oca._tcp.local."), RecordType::PTR},
            {"12 _oca._tcp.local.", "12 _oca._tcp.local."},
            {"33 SIM-1._oca._tcp.local.", "16 SIM-1._oca._tcp.local.", "1 zelto-amp-SIM-1.local.",
             "33 SIM-2._oca._tcp.local.", "16 SIM-2._oca._tcp.local.", "1 zelto-amp-SIM-2.local."}},
        AnswerCase{
            "service type in other case, ANY, unicast bit",
            {Name::fromDotted("_OCA._TCP.LOCAL."), RecordType::ANY, kClassIn, true},
            {"12 _oca._tcp.local.", "12 _oca._tcp.local."},
            {"33 SIM-1._oca._tcp.local.", "16 SIM-1._oca._tcp.local.", "1 zelto-amp-SIM-1.local.",
             "33 SIM-2._oca._tcp.local.", "16 SIM-2._oca._tcp.local.", "1 zelto-amp-SIM-2.local."}},
        AnswerCase{"instance SRV",
                   {Name::fromDotted("SIM-2._oca._tcp.local."), RecordType::SRV},
                   {"33 SIM-2._oca._tcp.local."},
                   {"1 zelto-amp-SIM-2.local."}},
        AnswerCase{"instance TXT",
                   {Name::fromDotted("SIM-2._oca._tcp.local."), RecordType::TXT},
                   {"16 SIM-2._oca._tcp.local."},
                   {}},
        AnswerCase{"instance ANY",
                   {Name::fromDotted("sim-1._oca._tcp.local."), RecordType::ANY},
                   {"33 SIM-1._oca._tcp.local.", "16 SIM-1._oca._tcp.local."},
                   {"1 zelto-amp-SIM-1.local."}},
        AnswerCase{"host A",
                   {Name::fromDotted("zelto-amp-SIM-1.local."), RecordType::A},
                   {"1 zelto-amp-SIM-1.local."},
                   {}},
        AnswerCase{"service types",
                   {Name::fromDotted("_services._dns-sd._udp.local."), RecordType::PTR},
                   {"12 _services._dns-sd._udp.local."},
                   {}},
        AnswerCase{"host AAAA (none)",
                   {Name::fromDotted("zelto-amp-SIM-1.local."), RecordType::AAAA},
                   {},
                   {}},
        AnswerCase{
            "other service type", {Name::fromDotted("_http._tcp.local."), RecordType::PTR}, {}, {}},
        AnswerCase{"type PTR in class CH",
                   {Name::fromDotted("_oca._tcp.local."), RecordType::PTR, 3},
                   {},
                   {}}));

TEST(Records, KnownAnswersAreLeftOutWhileFresh) {
    auto q = query({{Name::fromDotted("_oca._tcp.local."), RecordType::PTR}});
    auto known = recordsOf(kServices[0]).ptr;
    // The known record still has its full TTL, so the PTR for SIM-1 is suppressed and the one
    // group left is for SIM-2.
    q.answers.push_back(known);
    auto groups = answer(q, kServices);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(std::get<Name>(groups[0].answers[0].data),
              Name::fromDotted("SIM-2._oca._tcp.local."));

    // With less than half its lifetime left the querier needs it again.
    q.answers[0].ttl = kOtherRecordTtl / 2 - 1;
    EXPECT_EQ(answer(q, kServices).size(), 2u);
}

TEST(Records, LargeAnswersAreSplitKeepingEachServiceWhole) {
    std::vector<Service> many;
    for (int i = 0; i < 60; ++i) {
        many.push_back(device("SIM-" + std::to_string(i), "127.0.1." + std::to_string(i + 1),
                              static_cast<std::uint16_t>(65000 + i)));
    }
    const auto messages =
        pack(answer(query({{Name::fromDotted("_oca._tcp.local."), RecordType::PTR}}), many));
    // Without a split the checks below would say nothing about splitting, so the test stops here.
    ASSERT_GT(messages.size(), 1u);
    std::size_t pointers = 0;
    for (const auto& m : messages) {
        // The limit is on encoded bytes, so each message has to be encoded to measure it.
        EXPECT_LE(encode(m).size(), kSendMessageSize);
        EXPECT_TRUE(m.isResponse());
        EXPECT_TRUE(m.questions.empty());
        // Every instance named in a message comes with its SRV there.
        for (const auto& ptr : m.answers) {
            const auto& instance = std::get<Name>(ptr.data);
            EXPECT_TRUE(std::any_of(
                m.additionals.begin(), m.additionals.end(),
                [&](const Record& r) { return r.type == RecordType::SRV && r.name == instance; }))
                << instance.toString();
        }
        pointers += m.answers.size();
    }
    // A PTR lost or repeated between messages would change this sum.
    EXPECT_EQ(pointers, many.size());
}

TEST(Records, PackingLeavesOutRepeatedRecords) {
    // Two instances on one host: one A record.
    auto second = kServices[0];
    second.instance = "SIM-1-b";
    // ANY matches the PTR records too, so both questions select the same two and packing has to
    // drop the repeats.
    const auto messages =
        pack(answer(query({{Name::fromDotted("_oca._tcp.local."), RecordType::PTR},
                           {Name::fromDotted("_oca._tcp.local."), RecordType::ANY}}),
                    {kServices[0], second}));
    ASSERT_EQ(messages.size(), 1u);
    // These two lines are not a repeat: one PTR points to SIM-1, the other to SIM-1-b.
    EXPECT_EQ(describe(messages[0].answers),
              (std::vector<std::string>{"12 _oca._tcp.local.", "12 _oca._tcp.local."}));
    EXPECT_EQ(describe(messages[0].additionals),
              (std::vector<std::string>{"33 SIM-1._oca._tcp.local.", "16 SIM-1._oca._tcp.local.",
                                        "1 zelto-amp-SIM-1.local.", "33 SIM-1-b._oca._tcp.local.",
                                        "16 SIM-1-b._oca._tcp.local."}));
}

TEST(Records, GoodbyeKeepsTheAddressOfAHostStillInUse) {
    auto second = kServices[0];
    second.instance = "SIM-1-b";
    // The third argument lists services that stay. SIM-1-b has the same host, so the A record is
    // held back; a goodbye for it would make caches forget an address still needed.
    const auto shared = announcement(kServices[0], true, {second});
    EXPECT_EQ(describe(shared.answers),
              (std::vector<std::string>{"12 _oca._tcp.local.", "33 SIM-1._oca._tcp.local.",
                                        "16 SIM-1._oca._tcp.local."}));
    // SIM-2 is on another host, so the A record goes as well, making four.
    const auto alone = announcement(kServices[0], true, {kServices[1]});
    EXPECT_EQ(alone.answers.size(), 4u);
    for (const auto& r : alone.answers) EXPECT_EQ(r.ttl, 0u);
    // Outside a goodbye the A record is sent even when the host is shared.
    EXPECT_EQ(announcement(kServices[0], false, {second}).answers.size(), 4u);
}

// validate returns an empty string for a usable service. Each bad copy differs from the accepted
// one in a single field, so that field must cause the refusal.
TEST(Records, ServicesThatCannotBeAdvertisedAreRefused) {
    auto ok = kServices[0];
    EXPECT_EQ(validate(ok), "");
    auto noInstance = ok;
    noInstance.instance.clear();
    auto longInstance = ok;
    // A DNS label holds at most 63 bytes, so 64 is the first length too long.
    longInstance.instance = std::string(64, 'a');
    auto badType = ok;
    badType.type = "_oca";
    auto noHost = ok;
    noHost.host = ".";
    auto badTxt = ok;
    badTxt.txt = {{"", "x"}};
    auto longTxt = ok;
    // "k=" and 254 bytes make 256, one more than the 255 a TXT string's length byte can express.
    longTxt.txt = {{"k", std::string(254, 'v')}};
    auto noAddress = ok;
    noAddress.address = {};
    auto equalsInKey = ok;
    // The first '=' ends the key, so "a=b=c" would be read back as key "a" with value "b=c".
    equalsInKey.txt = {{"a=b", "c"}};
    for (const auto* bad : {&noInstance, &longInstance, &badType, &noHost, &badTxt, &longTxt,
                            &noAddress, &equalsInKey}) {
        EXPECT_NE(validate(*bad), "") << bad->instance << " " << bad->type << " " << bad->host;
    }
}

}  // namespace
}  // namespace DnsSd
