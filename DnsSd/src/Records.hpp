#pragma once

#include <cstdint>
#include <vector>

#include "DnsSd/Message.hpp"
#include "DnsSd/Service.hpp"

namespace DnsSd {

// Record lifetimes of RFC 6762 section 10: records naming a host 120 s, the others 75 minutes.
constexpr std::uint32_t kHostRecordTtl = 120;
constexpr std::uint32_t kOtherRecordTtl = 4500;

// Largest message the responder and browser send: a full Ethernet frame's UDP payload less
// room for tunnels. Larger answers are split over several messages.
constexpr std::size_t kSendMessageSize = 1300;

// "_services._dns-sd._udp.local.": the name that lists the service types (RFC 6763 section 9).
const Name& serviceTypesName();

// The records of one service: PTR, SRV, TXT and A, with their lifetimes or 0 for a goodbye.
struct ServiceRecords {
    Record ptr;
    Record srv;
    Record txt;
    Record a;
};
ServiceRecords recordsOf(const Service& service, bool goodbye = false);

// Answers and the records that go with them; kept together when a response is split.
struct AnswerGroup {
    std::vector<Record> answers;
    std::vector<Record> additionals;
};

// Response messages (QR and AA set, no questions) of the groups, each at most `maxSize` bytes
// unless a single group is larger. Records already in a message are not repeated in it.
std::vector<Message> pack(const std::vector<AnswerGroup>& groups,
                          std::size_t maxSize = kSendMessageSize);

// What the given services answer to a query: PTR of the service type (SRV, TXT and A
// additional), SRV and TXT of an instance (A additional), A of a host, and the service type
// enumeration. Answers the query lists as known with at least half their lifetime left are
// left out (RFC 6762 section 7.1). Empty when nothing is ours to answer.
std::vector<AnswerGroup> answer(const Message& query, const std::vector<Service>& services);

// Unsolicited response of a service (all of its records as answers), or its goodbye.
// A goodbye leaves out the A record while `others` holds a service with the same host.
AnswerGroup announcement(const Service& service, bool goodbye,
                         const std::vector<Service>& others = {});

}  // namespace DnsSd
