#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "DnsSd/Service.hpp"

namespace DnsSd {

// One-shot DNS-SD browsing over multicast DNS: asks for the instances of a service type,
// listens for the answering responses (those of responders in this process and on this
// host included) for a while and resolves each instance to its host, address, port and TXT.
class Browser {
  public:
    using Done = std::function<void(std::vector<Service> services, std::string error)>;

    // `interface`: the interface (by its address) to query on; unspecified: the one the
    // routing table picks for the multicast group (see Responder::Options).
    explicit Browser(boost::asio::io_context& io, boost::asio::ip::address_v4 interface = {})
        : io_(io), interface_(interface) {}

    // Sends a PTR query for `type` (e.g. "_oca._tcp") in "local." and, a third into the
    // window, asks again together with questions for the SRV, TXT and A records still
    // missing. When `window` has passed, `done` gets every instance resolved by then,
    // ordered by instance name without regard to case (an instance that said goodbye
    // within the window is left out), and an empty error. Where the host does not allow
    // multicast, `done` gets no services and the reason. `done` runs once, on the
    // io_context, also when the Browser is gone by then. May be called from any thread and
    // again while an earlier browse runs.
    void browse(const std::string& type, std::chrono::milliseconds window, Done done);

  private:
    boost::asio::io_context& io_;
    boost::asio::ip::address_v4 interface_;
};

}  // namespace DnsSd
