#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <functional>
#include <memory>
#include <string>

#include "DnsSd/Advertiser.hpp"

namespace DnsSd {

// A multicast DNS responder (RFC 6762) for DNS-SD services (RFC 6763) in "local.".
//
// It shares port 5353 with other responders of the host (such as avahi-daemon) and answers
// queries for the PTR of a service type (with SRV, TXT and A as additional records), for an
// instance's SRV and TXT, for a host's A record and for the list of service types. Answers
// go to the multicast group, also for questions that ask for a unicast answer; a query from
// another port than 5353 (a plain DNS client) is answered to its sender. Services are
// announced when they are added (three times by default, 1 and 2 s apart) and take their leave with
// goodbye records (lifetime 0) when removed or when the responder stops. Names are not
// probed for conflicts: instance and host names are expected to be unique already.
//
// All work runs on the io_context (which may have several threads); every member function
// may be called from any thread. The responder must be destroyed before the io_context.
class Responder : public Advertiser {
  public:
    struct Options {
        // Interface (by its address) to join the group on and send from; unspecified: the
        // interface the routing table picks for 224.0.0.251.
        boost::asio::ip::address_v4 interface;
        // Unsolicited responses sent for each added service (RFC 6762 asks for 2 to 8);
        // 0: the service is only told in answers to queries.
        int announcements = 3;
        // Told of failures while running (a send or receive that failed); called on the
        // io_context, until it has run the stop request (also after the responder is gone).
        std::function<void(const std::string&)> log;
    };

    explicit Responder(boost::asio::io_context& io) : Responder(io, Options()) {}
    Responder(boost::asio::io_context& io, Options options);
    // Stops (see stop()).
    ~Responder() override;

    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // Opens the multicast DNS socket and announces the services added so far. Returns false
    // with the reason in `whyNot` where the host does not allow it (no multicast route, port
    // 5353 taken without sharing, ...) or when already started or stopped; the responder
    // then stays silent and add() and remove() only keep the list.
    bool start(std::string& whyNot);

    bool add(const Service& service, std::string& whyNot) override;
    void remove(const std::string& instance) override;

    // Sends the goodbyes of every service and closes the socket, once the io_context runs
    // the request. A stopped responder stays silent.
    void stop();

  private:
    class Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace DnsSd
