#pragma once

// The service in network mode against emulated amplifiers over OCP.1 on loopback, shared by the
// network end-to-end tests.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "BralEndToEnd.hpp"
#include "Emulator.hpp"

namespace e2e {

// The event a subscription to property changes names.
inline const char* const kPropertyChanged = R"({"DefLevel":1,"EventIndex":1})";

// A "device" that answers every connection with bytes that are no OCP.1.
class GarbageDevice {
  public:
    explicit GarbageDevice(boost::asio::io_context& io);
    std::string endpoint() const;

  private:
    void accept();
    boost::asio::ip::tcp::acceptor acceptor_;
};

// Three emulated amplifiers and a device that speaks garbage, and the service in network mode
// with a project that names their addresses (no simulated fleet).
class NetworkEndToEnd : public BralServiceFixture {
  protected:
    NetworkEndToEnd();
    ~NetworkEndToEnd() override;

    static std::string endpoint(const AmpEmulator::Emulator::Device& device);
    // The object path of the object with that role of the device with that serial number.
    std::string object(const std::string& serial, const std::string& role);
    // The mute of the first channel as the device itself reports it over OCP.1.
    bool deviceMute(std::size_t index, std::uint32_t number);

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
        boost::asio::make_work_guard(io_);
    std::unique_ptr<AmpEmulator::Emulator> emulator_;
    std::unique_ptr<GarbageDevice> garbage_;
    std::thread thread_;
    std::string projectDir_;
};

}  // namespace e2e
