/*
 * Sorts DNS records into three maps and joins them on demand: PTR records give the instances, SRV
 * and TXT records are stored under the instance name, and addresses under the host name. Because
 * the join waits until results or open questions are asked for, records may arrive in any order
 * and in different messages. Both readers start from the PTR map, so an instance without a live
 * PTR record stays out of their output.
 */
#include "Collector.hpp"

#include <algorithm>

namespace DnsSd {

Collector::Collector(const std::string& type) : type_(type), typeName_(serviceTypeName(type)) {}

// Map keys must agree with the case-insensitive comparison of names: "Dev1._oca._tcp.local." and
// "dev1._oca._tcp.local." share one key. Dots inside a label are escaped, so they cannot be
// confused with separators.
std::string Collector::key(const Name& name) {
    auto text = name.toString();
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

void Collector::take(const Message& response) {
    if (!response.isResponse()) return;
    for (const auto* section : {&response.answers, &response.additionals}) {
        for (const auto& r : *section) takeRecord(r);
    }
}

void Collector::takeRecord(const Record& r) {
    if (r.rclass != kClassIn) return;
    const bool goodbye = r.ttl == 0;
    if (r.type == RecordType::PTR && r.name == typeName_) {
        const auto* target = std::get_if<Name>(&r.data);
        // An instance is one label before the type.
        if (!target || target->labels().size() != typeName_.labels().size() + 1 ||
            !target->endsWith(typeName_)) {
            return;
        }
        if (goodbye) {
            // Only the pointer goes. SRV and TXT stay in records_, so a new PTR record makes the
            // instance resolvable again without them being resent.
            pointers_.erase(key(*target));
        } else {
            pointers_.insert_or_assign(key(*target), *target);
        }
    } else if (r.type == RecordType::SRV || r.type == RecordType::TXT) {
        if (r.name.labels().size() != typeName_.labels().size() + 1 ||
            !r.name.endsWith(typeName_)) {
            return;
        }
        // Creates the entry even when no PTR record has named the instance yet; the data then
        // waits for one.
        auto& instance = records_[key(r.name)];
        instance.name = r.name;
        if (const auto* srv = std::get_if<SrvData>(&r.data)) {
            // A goodbye clears just the part it names: losing the SRV record leaves the TXT record
            // in place, and the other way round.
            instance.srv = goodbye ? std::nullopt : std::optional(*srv);
        } else if (const auto* txt = std::get_if<TxtData>(&r.data)) {
            instance.txt = goodbye ? std::nullopt : std::optional(*txt);
        }
    } else if (r.type == RecordType::A) {
        const auto* address = std::get_if<boost::asio::ip::address_v4>(&r.data);
        if (!address) return;
        if (goodbye) {
            // Only the goodbye of the address we hold: a host may have several.
            const auto it = hosts_.find(key(r.name));
            if (it != hosts_.end() && it->second == *address) hosts_.erase(it);
        } else {
            // One address is kept per host, the latest heard.
            hosts_.insert_or_assign(key(r.name), *address);
        }
    }
}

std::vector<Service> Collector::resolved() const {
    std::vector<Service> services;
    // The map is ordered by the lower-cased key, which gives the result its case-insensitive
    // order.
    for (const auto& [instanceKey, name] : pointers_) {
        const auto it = records_.find(instanceKey);
        if (it == records_.end() || !it->second.srv) continue;
        const auto& srv = *it->second.srv;
        const auto host = hosts_.find(key(srv.target));
        if (host == hosts_.end()) continue;
        Service service;
        // The raw first label, without the escapes toString() would add to dots in it.
        service.instance = name.labels().front();
        service.type = type_;
        service.host = srv.target.toString();
        service.address = host->second;
        service.port = srv.port;
        if (it->second.txt) {
            for (const auto& entry : it->second.txt->strings) {
                if (entry.empty()) continue;
                // Splits at the first '=' only, so "path=a=b" becomes {"path", "a=b"}.
                const auto equals = entry.find('=');
                if (equals == std::string::npos) {
                    service.txt.emplace_back(entry, std::string());
                } else {
                    service.txt.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
                }
            }
        }
        services.push_back(std::move(service));
    }
    return services;
}

std::vector<Question> Collector::missing() const {
    std::vector<Question> questions;
    for (const auto& [instanceKey, name] : pointers_) {
        const auto it = records_.find(instanceKey);
        const bool hasSrv = it != records_.end() && it->second.srv;
        const bool hasTxt = it != records_.end() && it->second.txt;
        if (!hasSrv) questions.push_back({name, RecordType::SRV});
        if (!hasTxt) questions.push_back({name, RecordType::TXT});
        // The host name is known only from the SRV record, so an instance lacking that record gets
        // no address question yet.
        if (hasSrv && !hosts_.contains(key(it->second.srv->target))) {
            questions.push_back({it->second.srv->target, RecordType::A});
        }
    }
    return questions;
}

}  // namespace DnsSd
