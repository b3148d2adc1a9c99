#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DnsSd/Message.hpp"
#include "DnsSd/Service.hpp"

namespace DnsSd {

// Gathers the records of one service type from the responses a browser hears and resolves
// them into services. A record with lifetime 0 (a goodbye) takes back what it named.
class Collector {
  public:
    explicit Collector(const std::string& type);

    // Takes the answers and additional records of a response; queries are ignored.
    void take(const Message& response);

    // Every instance with its SRV and its host's address known, ordered by instance name.
    // TXT is empty while unknown.
    std::vector<Service> resolved() const;

    // Questions for what instances still lack: their SRV and TXT, their host's address.
    std::vector<Question> missing() const;

  private:
    struct Instance {
        Name name;
        std::optional<SrvData> srv;
        std::optional<TxtData> txt;
    };
    void takeRecord(const Record& r);
    static std::string key(const Name& name);

    std::string type_;
    Name typeName_;
    std::map<std::string, Name> pointers_;     // instances the type's PTR records name
    std::map<std::string, Instance> records_;  // SRV and TXT by instance name
    std::map<std::string, boost::asio::ip::address_v4> hosts_;
};

}  // namespace DnsSd
