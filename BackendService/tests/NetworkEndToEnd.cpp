/*
 * Sets up an emulated network for the service: three amplifiers and one endpoint that answers with
 * text that is no device protocol, served by one io_context on a background thread. The
 * constructor starts these first, because their addresses go into the project file it then writes
 * to a temporary directory. It leaves the service's options and the expected serials in members.
 * The destructor stops the thread before it removes the directory. The remaining helpers build
 * addresses and object paths, and read a device directly.
 */
#include "NetworkEndToEnd.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio/write.hpp>

#include "EmulatedFleet.hpp"
#include "TestController.hpp"

namespace e2e {

using json = nlohmann::json;

// Port 0 lets the system pick a free port, which endpoint() reads back from the acceptor.
GarbageDevice::GarbageDevice(boost::asio::io_context& io)
    : acceptor_(io, {boost::asio::ip::make_address("127.0.6.9"), 0}) {
    accept();
}

std::string GarbageDevice::endpoint() const {
    return "127.0.6.9:" + std::to_string(acceptor_.local_endpoint().port());
}

// Each accepted connection starts the next accept, so repeated connection attempts are all
// answered; an error, such as a cancelled accept, ends the chain.
void GarbageDevice::accept() {
    acceptor_.async_accept(
        [this](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
            if (error) return;
            // The write handler shares ownership of the socket, keeping it open until the text is
            // sent; then the last owner goes and the connection closes. The text is static because
            // the buffer only refers to it.
            auto peer = std::make_shared<boost::asio::ip::tcp::socket>(std::move(socket));
            static const std::string garbage = "HTTP/1.1 200 OK\r\n\r\nnot an amplifier";
            boost::asio::async_write(*peer, boost::asio::buffer(garbage),
                                     [peer](boost::system::error_code, std::size_t) {});
            accept();
        });
}

NetworkEndToEnd::NetworkEndToEnd() {
    AmpEmulator::Placement placement;
    placement.firstAddress = boost::asio::ip::make_address_v4("127.0.6.1");
    placement.port = 0;
    emulator_ = std::make_unique<AmpEmulator::Emulator>(io_, AmpEmulator::parseFleet(R"({
            "devices": [{"identifier": "net-a", "model": "TX 6:9S", "serial": "SER-NA"},
                        {"identifier": "net-b", "model": "TX 6:9S", "serial": "SER-NB"},
                        {"identifier": "net-c", "model": "VRA 3H99", "serial": "SER-NC"}],
            "drift_ms": 0})"),
                                                        placement);
    emulator_->start();
    garbage_ = std::make_unique<GarbageDevice>(io_);
    thread_ = std::thread([this] { io_.run(); });

    json addresses = json::array();
    for (const auto& device : emulator_->devices()) addresses.push_back(endpoint(device));
    addresses.push_back(garbage_->endpoint());
    // The simulation gets no devices, so the amplifiers can only come from the listed addresses.
    const json vosk = {{"network", "127.0.0.1"},
                       {"simulation", {{"devices", json::array()}}},
                       {"ocp1",
                        {{"addresses", addresses},
                         {"rescan_ms", 200},
                         {"call_timeout_ms", 1000},
                         {"keepalive_ms", 500}}}};
    std::ifstream in(ZELTO_DEFAULT_PROJECT);
    std::stringstream text;
    text << in.rdbuf();
    const std::string project = withVoskSettings(text.str(), vosk);
    // mkdtemp replaces the X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/zelto-network-project-XXXXXX";
    projectDir_ = ::mkdtemp(pattern);
    // The temporary stream closes at the end of the statement, so the file is complete from here
    // on.
    std::ofstream(projectDir_ + "/project.xml") << project;
    options_ = {"-x", projectDir_ + "/project.xml"};
    fleet_ = {"SER-NA", "SER-NB", "SER-NC"};
}

NetworkEndToEnd::~NetworkEndToEnd() {
    emulator_->stop();
    work_.reset();
    io_.stop();
    // The join comes before the members are destroyed, since handlers on that thread use them.
    thread_.join();
    std::filesystem::remove_all(projectDir_);
}

std::string NetworkEndToEnd::endpoint(const AmpEmulator::Emulator::Device& device) {
    return device.endpoint.address().to_string() + ":" + std::to_string(device.endpoint.port());
}

std::string NetworkEndToEnd::object(const std::string& serial, const std::string& role) {
    return "/api/v1/devices/" + deviceUuid(serial) + "/objects/" +
           std::to_string(objectWithRole(deviceUuid(serial), role));
}

// Asks the device itself, past the service. Only the single byte 0x01 counts as muted; any other
// answer gives false.
bool NetworkEndToEnd::deviceMute(std::size_t index, std::uint32_t number) {
    Ocp1Device::Testing::TestController controller(emulator_->devices().at(index).endpoint);
    return controller.call(number, {5, 1}).parameters == Ocp1::Bytes{0x01};
}

}  // namespace e2e
