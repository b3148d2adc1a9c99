#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

// A blocking loopback client on a plain socket that sends raw bytes and reads raw answers, so
// that tests see the exact status line, header order and body bytes. Every read gives up after
// a few seconds, so a server that does not answer fails the test instead of hanging it.
class RawHttpClient {
  public:
    explicit RawHttpClient(std::uint16_t port, int timeoutSeconds = 5) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        timeval timeout{timeoutSeconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A service prints its address just before it listens, so give it a moment.
        for (int attempt = 0;; ++attempt) {
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
            if (attempt == 100) {
                ::close(fd_);
                throw std::runtime_error("connect failed");
            }
            ::usleep(20000);
        }
    }
    ~RawHttpClient() { ::close(fd_); }
    RawHttpClient(const RawHttpClient&) = delete;
    RawHttpClient& operator=(const RawHttpClient&) = delete;

    void send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            sent += static_cast<std::size_t>(n);
        }
    }

    // Reads one answer: the head, then "Content-Length" bytes of body when that header is
    // present, otherwise everything until the server closes. What arrived (maybe nothing)
    // when the server closes or stays silent.
    std::string readResponse() {
        while (pending_.find("\r\n\r\n") == std::string::npos) {
            if (!readMore()) return takeAll();
        }
        const auto headEnd = pending_.find("\r\n\r\n") + 4;
        const auto length = contentLength(pending_.substr(0, headEnd));
        if (!length) {
            while (readMore()) {
            }
            return takeAll();
        }
        while (pending_.size() < headEnd + *length) {
            if (!readMore()) return takeAll();
        }
        std::string response = pending_.substr(0, headEnd + *length);
        pending_.erase(0, headEnd + *length);
        return response;
    }

    // Reads exactly `count` bytes, whatever they hold; fewer when the server closes or stays
    // silent.
    std::string readBytes(std::size_t count) {
        while (pending_.size() < count) {
            if (!readMore()) return takeAll();
        }
        std::string bytes = pending_.substr(0, count);
        pending_.erase(0, count);
        return bytes;
    }

    // Reads until `text` has arrived; everything up to and including it, or what arrived when
    // the server closes or stays silent.
    std::string readUntil(const std::string& text) {
        while (pending_.find(text) == std::string::npos) {
            if (!readMore()) return takeAll();
        }
        const auto end = pending_.find(text) + text.size();
        std::string bytes = pending_.substr(0, end);
        pending_.erase(0, end);
        return bytes;
    }

    // True when the server closed the connection, false when it stayed silent or sent more.
    // Tells the server that nothing more will be sent; answers can still be read.
    void halfClose() { ::shutdown(fd_, SHUT_WR); }

    bool closedByServer() {
        if (!pending_.empty()) return false;
        char byte;
        return ::recv(fd_, &byte, 1, 0) == 0;
    }

  private:
    static std::optional<std::size_t> contentLength(const std::string& head) {
        std::string lower = head;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto at = lower.find("\r\ncontent-length: ");
        if (at == std::string::npos) return std::nullopt;
        return std::stoul(head.substr(at + 18));
    }

    bool readMore() {
        char buffer[8192];
        const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    std::string takeAll() {
        std::string all;
        all.swap(pending_);
        return all;
    }

    int fd_ = -1;
    std::string pending_;
};
