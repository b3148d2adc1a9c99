/*
 * Answers multicast DNS queries for a set of services, announces them when they appear and says
 * goodbye when they leave. Public calls reach an Impl that posts its work to a strand, where the
 * service map, the timers and `running_` are used without a lock. Received datagrams go through
 * decode(), answer() and pack() and back out of the same socket. Handlers hold a shared pointer to
 * the Impl, so it outlives the Responder until the last of them is done.
 */
#include "DnsSd/Responder.hpp"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <map>
#include <mutex>

#include "MulticastSocket.hpp"
#include "Records.hpp"

namespace DnsSd {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// Lifetime of records in answers to plain DNS clients (RFC 6762 section 6.7).
constexpr std::uint32_t kLegacyUnicastTtl = 10;

// Folds the same letters as the comparison of names, so two spellings that differ in ASCII case
// share one map entry.
std::string lowered(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

// start() and stop() may run on any thread and order themselves with the lifecycle mutex;
// everything else runs on the strand.
class Responder::Impl : public std::enable_shared_from_this<Impl> {
  public:
    Impl(asio::io_context& io, Options options)
        : strand_(asio::make_strand(io)), options_(std::move(options)), socket_(strand_) {}

    // Stopped is final and can be reached from Idle as well. A start() that fails to open the
    // socket leaves the phase Idle, so it may be tried again.
    enum Phase { Idle, Running, Stopped };

    bool start(std::string& whyNot) {
        std::lock_guard lock(lifecycle_);
        if (phase_ != Idle) {
            whyNot = phase_ == Stopped ? "the responder is stopped" : "already started";
            return false;
        }
        // No handler touches the socket before the one posted below: the stop request, the
        // only other one that does, is posted after it.
        if (auto why = openMdnsSocket(socket_, options_.interface); !why.empty()) {
            whyNot = "multicast DNS is not available: " + why;
            return false;
        }
        phase_ = Running;
        asio::post(strand_, [self = shared_from_this()] {
            // `phase_` belongs to the mutex and `running_` to the strand, so handlers need not
            // take the lock.
            self->running_ = true;
            self->receive();
            // Services added before the start have waited in the map without being announced.
            // announce() does not insert or erase entries, so the loop stays valid.
            for (auto& [key, entry] : self->services_) self->announce(key);
        });
        return true;
    }

    // Adding an instance name again replaces its service and starts a new round of announcements,
    // keeping the timer. The service is captured by value because the handler may run after the
    // caller's object is gone.
    void add(const Service& service) {
        asio::post(strand_, [self = shared_from_this(), service] {
            const auto key = lowered(service.instance);
            auto& entry = self->services_[key];
            entry.service = service;
            if (!entry.timer) entry.timer = std::make_unique<asio::steady_timer>(self->strand_);
            if (self->running_) self->announce(key);
        });
    }

    void remove(const std::string& instance) {
        asio::post(strand_, [self = shared_from_this(), key = lowered(instance)] {
            const auto it = self->services_.find(key);
            if (it == self->services_.end()) return;
            // Copied because the goodbye is built after the entry is erased. The erase comes first
            // so that serviceList() holds only the services that remain, which decides whether the
            // address record may be withdrawn.
            const auto service = it->second.service;
            it->second.timer->cancel();
            self->services_.erase(it);
            if (self->running_) self->send({announcement(service, true, self->serviceList())});
        });
    }

    // Returns before the goodbyes are sent: they go out when the io_context runs the posted
    // handler. A second call does nothing, so the destructor may follow an explicit stop().
    void stop() {
        std::lock_guard lock(lifecycle_);
        if (phase_ == Stopped) return;
        phase_ = Stopped;
        asio::post(strand_, [self = shared_from_this()] {
            if (self->running_) {
                std::vector<AnswerGroup> goodbyes;
                for (const auto& [key, entry] : self->services_) {
                    // No other services are passed, since all of them leave and the addresses go
                    // too. pack() drops an address repeated by services on the same host, unless
                    // it lands in another message.
                    goodbyes.push_back(announcement(entry.service, true));
                }
                // Must come before the socket is closed below; sends are synchronous, so the
                // goodbyes have been handed to the system by then.
                self->send(goodbyes);
            }
            self->running_ = false;
            for (auto& [key, entry] : self->services_) entry.timer->cancel();
            self->retry_.cancel();
            boost::system::error_code ignored;
            self->socket_.close(ignored);
        });
    }

  private:
    struct Entry {
        Service service;
        std::unique_ptr<asio::steady_timer> timer;  // the next announcement
        // Announcements sent in the current round.
        int announced = 0;
        unsigned round = 0;  // tells a wait of an earlier announcement round from the current
    };

    std::vector<Service> serviceList() const {
        std::vector<Service> list;
        for (const auto& [key, entry] : services_) list.push_back(entry.service);
        return list;
    }

    void announce(const std::string& key) {
        auto& entry = services_.at(key);
        entry.announced = 0;
        // The counter is shared by all entries and not reset, so an instance removed and added
        // again gets a new number and a leftover wait of the old entry does not match it.
        entry.round = ++rounds_;
        entry.timer->cancel();
        announceAgain(key);
    }

    void announceAgain(const std::string& key) {
        auto& entry = services_.at(key);
        // With a configured count of 0 nothing is announced, though queries are still answered.
        if (entry.announced >= options_.announcements) return;
        send({announcement(entry.service, false)});
        if (++entry.announced >= options_.announcements) return;
        // The gap doubles: 1 s after the first announcement, 2 s after the second, 4 s after the
        // third. Three announcements thus go out at about 0, 1 and 3 seconds.
        entry.timer->expires_after(std::chrono::seconds(1 << (entry.announced - 1)));
        // A wait that was due before a cancel still runs: it finds its entry gone or in
        // another round and does nothing.
        entry.timer->async_wait(
            [self = shared_from_this(), key, round = entry.round](boost::system::error_code ec) {
                if (ec || !self->running_) return;
                const auto it = self->services_.find(key);
                if (it != self->services_.end() && it->second.round == round) {
                    self->announceAgain(key);
                }
            });
    }

    // Keeps one receive pending at a time, because `buffer_` and `sender_` are shared. The next
    // one starts after handle() has returned and no longer needs them.
    void receive() {
        socket_.async_receive_from(
            asio::buffer(buffer_), sender_,
            [self = shared_from_this()](boost::system::error_code ec, std::size_t size) {
                if (!self->running_ || ec == asio::error::operation_aborted) return;
                if (!ec) {
                    try {
                        self->handle(size);
                    } catch (const std::exception& e) {
                        // Not expected (services are checked when added); never throw out.
                        self->report(std::string("answering a query: ") + e.what());
                    }
                    return self->receive();
                }
                // Go on listening, but do not spin on an error that stays.
                self->report("receiving: " + ec.message());
                self->retry_.expires_after(std::chrono::milliseconds(100));
                self->retry_.async_wait([self](boost::system::error_code waited) {
                    if (!waited && self->running_) self->receive();
                });
            });
    }

    void handle(std::size_t size) {
        const auto decoded = decode(std::span(buffer_.data(), size));
        // Responses are ignored, among them our own, which multicast loopback brings back to this
        // socket.
        if (!decoded.message || decoded.message->isResponse()) return;
        const auto& query = *decoded.message;
        auto groups = answer(query, serviceList());
        if (groups.empty()) return;
        // Source port 5353 marks a full multicast DNS querier, which gets its answer through the
        // group so that other listeners can use it too.
        if (sender_.port() == mdnsGroup().port()) return send(groups);
        // A plain DNS client: it wants the answer from us, with its id and question.
        for (auto& group : groups) {
            for (auto* records : {&group.answers, &group.additionals}) {
                for (auto& r : *records) {
                    // Caps but never raises: 120 s becomes 10 s. The cache flush bit is cleared
                    // because a plain DNS client would read it as part of the class.
                    r.ttl = std::min(r.ttl, kLegacyUnicastTtl);
                    r.cacheFlush = false;
                }
            }
        }
        for (auto& response : pack(groups)) {
            response.id = query.id;
            response.questions = query.questions;
            sendTo(response, sender_);
        }
    }

    void send(const std::vector<AnswerGroup>& groups) {
        for (const auto& message : pack(groups)) sendTo(message, mdnsGroup());
    }

    void sendTo(const Message& message, const udp::endpoint& to) {
        // A send attempted on a closed socket is dropped silently.
        if (!socket_.is_open()) return;
        boost::system::error_code ec;
        try {
            // The encoded bytes are a temporary that lives until the end of this statement, which
            // is enough because send_to() does not return before it is finished with them.
            socket_.send_to(asio::buffer(encode(message)), to, 0, ec);
        } catch (const std::exception& e) {
            // Services are checked when added, so this is not expected; never throw out.
            return report(std::string("cannot encode a response: ") + e.what());
        }
        if (ec) report("sending to " + to.address().to_string() + ": " + ec.message());
    }

    void report(const std::string& text) const {
        // Runs on the strand, so a slow log callback holds up receiving and announcing.
        if (options_.log) options_.log(text);
    }

    // Must stay declared before socket_ and retry_, which are built from it: members are
    // initialized in the order of declaration.
    asio::strand<asio::io_context::executor_type> strand_;
    const Options options_;
    std::mutex lifecycle_;
    Phase phase_ = Idle;  // under lifecycle_

    udp::socket socket_;
    asio::steady_timer retry_{strand_};
    bool running_ = false;
    unsigned rounds_ = 0;
    std::map<std::string, Entry> services_;  // by instance name in lower case
    // Larger than the largest UDP payload, so a datagram is not cut off on receipt.
    std::array<std::uint8_t, 65536> buffer_{};
    udp::endpoint sender_;
};

// The Impl has to be owned by a shared_ptr, or shared_from_this() would throw in its methods.
Responder::Responder(asio::io_context& io, Options options)
    : impl_(std::make_shared<Impl>(io, std::move(options))) {}

Responder::~Responder() {
    stop();
}

bool Responder::start(std::string& whyNot) {
    return impl_->start(whyNot);
}

bool Responder::add(const Service& service, std::string& whyNot) {
    // Checked in the caller's thread, so a bad service is refused at once and never reaches the
    // strand. On success `whyNot` is left empty.
    whyNot = validate(service);
    if (!whyNot.empty()) return false;
    impl_->add(service);
    return true;
}

void Responder::remove(const std::string& instance) {
    impl_->remove(instance);
}

void Responder::stop() {
    impl_->stop();
}

}  // namespace DnsSd
