/*
 * Turns services into DNS records, picks those that answer a query and packs them into response
 * messages. recordsOf() is the common source: answer() and announcement() both take their service
 * records from it and return AnswerGroups, which pack() then spreads over messages. No state is
 * kept between calls; the services and the query come in as arguments.
 */
#include "Records.hpp"

#include <algorithm>

namespace DnsSd {

namespace {

// `unique` becomes the cache flush bit, which tells listeners to replace what they hold. It is
// false for PTR records, since many hosts can answer under the same service type name. The class
// stays at Record's default.
Record makeRecord(Name name, std::uint16_t type, bool unique, std::uint32_t ttl, RecordData data) {
    Record r;
    r.name = std::move(name);
    r.type = type;
    r.cacheFlush = unique;
    r.ttl = ttl;
    r.data = std::move(data);
    return r;
}

// The lifetime and the cache flush bit are left out on purpose: a known answer in a query has a
// lifetime that has partly run down and must still match.
bool sameRecord(const Record& a, const Record& b) {
    return a.type == b.type && a.rclass == b.rclass && a.name == b.name && a.data == b.data;
}

bool contains(const std::vector<Record>& records, const Record& r) {
    return std::any_of(records.begin(), records.end(),
                       [&](const Record& other) { return sameRecord(other, r); });
}

std::size_t encodedSize(const Record& r) {
    Message m;
    m.answers.push_back(r);
    // Measures by encoding a message with this record alone and taking off the 12 header bytes.
    // Such sizes can be added up because the encoder does not compress names. Throws what encode()
    // throws.
    return encode(m).size() - 12;
}

// True when the query already holds the record with at least half its lifetime left.
bool knownAnswer(const Message& query, const Record& r) {
    return std::any_of(query.answers.begin(), query.answers.end(), [&](const Record& known) {
        // For a 120 s record a known lifetime of 60 or more suppresses the answer, and 59 does
        // not.
        return sameRecord(known, r) && known.ttl >= r.ttl / 2;
    });
}

bool asks(const Question& q, std::uint16_t type) {
    // The wildcard has the same number for types and classes, hence RecordType::ANY in the class
    // test.
    return (q.qclass == kClassIn || q.qclass == RecordType::ANY) &&
           (q.type == type || q.type == RecordType::ANY);
}

}  // namespace

const Name& serviceTypesName() {
    static const Name name({"_services", "_dns-sd", "_udp", "local"});
    return name;
}

ServiceRecords recordsOf(const Service& service, bool goodbye) {
    const std::uint32_t hostTtl = goodbye ? 0 : kHostRecordTtl;
    const std::uint32_t otherTtl = goodbye ? 0 : kOtherRecordTtl;
    const auto instance = serviceInstanceName(service);
    const auto host = serviceHostName(service);
    TxtData txt;
    for (const auto& [key, value] : service.txt) txt.strings.push_back(key + "=" + value);
    // The order must follow the members of ServiceRecords: ptr, srv, txt, a.
    return {
        makeRecord(serviceTypeName(service.type), RecordType::PTR, false, otherTtl, instance),
        makeRecord(instance, RecordType::SRV, true, hostTtl, SrvData{0, 0, service.port, host}),
        makeRecord(instance, RecordType::TXT, true, otherTtl, std::move(txt)),
        makeRecord(host, RecordType::A, true, hostTtl, service.address),
    };
}

// Fills messages greedily in the order of the groups and does not go back to an earlier message.
// `size` tracks the encoded size of `current`, starting from the 12-byte header.
std::vector<Message> pack(const std::vector<AnswerGroup>& groups, std::size_t maxSize) {
    std::vector<Message> messages;
    Message current;
    std::size_t size = 12;
    // Files the current message if it holds a record and begins an empty one. The call after the
    // loop uses it to file the last message, so no groups give no messages.
    const auto startMessage = [&] {
        if (!current.answers.empty() || !current.additionals.empty()) {
            messages.push_back(std::move(current));
        }
        current = Message{};
        current.flags = kFlagResponse | kFlagAuthoritative;
        size = 12;
    };
    startMessage();
    for (const auto& group : groups) {
        std::vector<Record> answers;
        std::vector<Record> additionals;
        std::size_t groupSize = 0;
        // Collects what the group would add. With `fresh` false, records already in the current
        // message are skipped; with it true they count again, because the group is going into an
        // empty message. Duplicates within the group are dropped either way, and an answer is not
        // repeated as an additional.
        const auto take = [&](bool fresh) {
            answers.clear();
            additionals.clear();
            groupSize = 0;
            for (const auto& r : group.answers) {
                if ((!fresh && contains(current.answers, r)) || contains(answers, r)) continue;
                answers.push_back(r);
                groupSize += encodedSize(r);
            }
            for (const auto& r : group.additionals) {
                const bool inCurrent =
                    !fresh && (contains(current.answers, r) || contains(current.additionals, r));
                if (inCurrent || contains(answers, r) || contains(additionals, r)) continue;
                additionals.push_back(r);
                groupSize += encodedSize(r);
            }
        };
        take(false);
        // With 1200 bytes used and a group of 150, 1350 is over 1300 and a new message begins. The
        // test for more than 12 accepts an oversized group in an empty message, where starting
        // another would not help.
        if (size + groupSize > maxSize && size > 12) {
            startMessage();
            // Has to be repeated: records skipped because the previous message had them are
            // missing from this one.
            take(true);
        }
        current.answers.insert(current.answers.end(), answers.begin(), answers.end());
        current.additionals.insert(current.additionals.end(), additionals.begin(),
                                   additionals.end());
        size += groupSize;
    }
    startMessage();
    return messages;
}

std::vector<AnswerGroup> answer(const Message& query, const std::vector<Service>& services) {
    std::vector<AnswerGroup> groups;
    const auto add = [&](AnswerGroup group) {
        // Known answers are taken out of the answers only. If none remain, the group is dropped
        // together with its additionals, which are of no use alone. This also drops the empty
        // group of an instance question for a type other than SRV, TXT or ANY.
        std::erase_if(group.answers, [&](const Record& r) { return knownAnswer(query, r); });
        if (!group.answers.empty()) groups.push_back(std::move(group));
    };
    for (const auto& q : query.questions) {
        if (q.name == serviceTypesName() && asks(q, RecordType::PTR)) {
            std::vector<Name> types;
            for (const auto& service : services) {
                auto type = serviceTypeName(service.type);
                // Two services of one type give a single PTR; names are compared without regard to
                // case.
                if (std::find(types.begin(), types.end(), type) != types.end()) continue;
                add({{makeRecord(serviceTypesName(), RecordType::PTR, false, kOtherRecordTtl,
                                 type)},
                     {}});
                types.push_back(std::move(type));
            }
            continue;
        }
        for (const auto& service : services) {
            auto records = recordsOf(service);
            if (q.name == records.ptr.name && asks(q, RecordType::PTR)) {
                add({{records.ptr}, {records.srv, records.txt, records.a}});
            }
            // SRV and TXT share the instance name, so one question of type ANY gets both as
            // answers in one group, with the address as additional.
            if (q.name == records.srv.name) {
                AnswerGroup group;
                if (asks(q, RecordType::SRV)) group.answers.push_back(records.srv);
                if (asks(q, RecordType::TXT)) group.answers.push_back(records.txt);
                if (asks(q, RecordType::SRV)) group.additionals.push_back(records.a);
                add(std::move(group));
            }
            if (q.name == records.a.name && asks(q, RecordType::A)) add({{records.a}, {}});
        }
    }
    return groups;
}

AnswerGroup announcement(const Service& service, bool goodbye, const std::vector<Service>& others) {
    auto records = recordsOf(service, goodbye);
    AnswerGroup group{{records.ptr, records.srv, records.txt}, {}};
    // Only a goodbye looks at `others`. Sending the address with lifetime 0 while another service
    // uses the same host and address would make listeners forget it for that service too.
    const bool hostShared =
        goodbye && std::any_of(others.begin(), others.end(), [&](const Service& other) {
            return serviceHostName(other) == records.a.name && other.address == service.address;
        });
    if (!hostShared) group.answers.push_back(records.a);
    return group;
}

}  // namespace DnsSd
