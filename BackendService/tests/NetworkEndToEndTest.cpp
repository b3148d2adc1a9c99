// The service in network mode against emulated amplifiers over OCP.1 on loopback.
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <boost/asio/write.hpp>

#include "BralEndToEnd.hpp"
#include "Emulator.hpp"
#include "TestController.hpp"

namespace e2e {
namespace {

using json = nlohmann::json;

const char* const kPropertyChanged = R"({"DefLevel":1,"EventIndex":1})";

std::string base64(const std::string& text) {
    static const char* const digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(text[i]) << 16) |
                           (static_cast<unsigned char>(text[i + 1]) << 8) |
                           static_cast<unsigned char>(text[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += digits[(n >> shift) & 63];
    }
    if (i < text.size()) {
        unsigned n = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size()) n |= static_cast<unsigned char>(text[i + 1]) << 8;
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < text.size() ? digits[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A "device" that answers every connection with bytes that are no OCP.1.
class GarbageDevice {
  public:
    explicit GarbageDevice(boost::asio::io_context& io)
        : acceptor_(io, {boost::asio::ip::make_address("127.0.6.9"), 0}) {
        accept();
    }
    std::string endpoint() const {
        return "127.0.6.9:" + std::to_string(acceptor_.local_endpoint().port());
    }

  private:
    void accept() {
        acceptor_.async_accept(
            [this](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
                if (error) return;
                auto peer = std::make_shared<boost::asio::ip::tcp::socket>(std::move(socket));
                static const std::string garbage = "HTTP/1.1 200 OK\r\n\r\nnot an amplifier";
                boost::asio::async_write(*peer, boost::asio::buffer(garbage),
                                         [peer](boost::system::error_code, std::size_t) {});
                accept();
            });
    }
    boost::asio::ip::tcp::acceptor acceptor_;
};

// Three emulated amplifiers and a device that speaks garbage, and the service in network mode
// with a project that names their addresses (no simulated fleet).
class NetworkEndToEnd : public BralServiceFixture {
  protected:
    NetworkEndToEnd() {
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
        const std::string project = std::regex_replace(
            text.str(), std::regex(R"((<Component name="vosk"><Settings encoding="base64">)[^<]*)"),
            "$1" + base64(vosk.dump()));
        char pattern[] = "/tmp/zelto-network-project-XXXXXX";
        projectDir_ = ::mkdtemp(pattern);
        std::ofstream(projectDir_ + "/project.xml") << project;
        options_ = {"-x", projectDir_ + "/project.xml"};
        fleet_ = {"SER-NA", "SER-NB", "SER-NC"};
    }
    ~NetworkEndToEnd() override {
        emulator_->stop();
        work_.reset();
        io_.stop();
        thread_.join();
        std::filesystem::remove_all(projectDir_);
    }

    static std::string endpoint(const AmpEmulator::Emulator::Device& device) {
        return device.endpoint.address().to_string() + ":" + std::to_string(device.endpoint.port());
    }
    std::string object(const std::string& serial, const std::string& role) {
        return "/api/v1/devices/" + deviceUuid(serial) + "/objects/" +
               std::to_string(objectWithRole(deviceUuid(serial), role));
    }
    // The mute of the first channel as the device itself reports it over OCP.1.
    bool deviceMute(std::size_t index, std::uint32_t number) {
        Ocp1Device::Testing::TestController controller(emulator_->devices().at(index).endpoint);
        return controller.call(number, {5, 1}).parameters == Ocp1::Bytes{0x01};
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
        boost::asio::make_work_guard(io_);
    std::unique_ptr<AmpEmulator::Emulator> emulator_;
    std::unique_ptr<GarbageDevice> garbage_;
    std::thread thread_;
    std::string projectDir_;
};

TEST_F(NetworkEndToEnd, TheAmplifiersBecomeFramesAndTheirChannelsOverOcp1) {
    const auto frames = refresh();
    ASSERT_EQ(frames.size(), 3u) << frames.dump();
    std::set<std::string> serials;
    for (const auto& frame : frames) serials.insert(frame.value("device_id", ""));
    EXPECT_EQ(serials, (std::set<std::string>{"SER-NA", "SER-NB", "SER-NC"}));
    EXPECT_FALSE(expectJson(get("/bral/channels"), "channels").empty());
}

TEST_F(NetworkEndToEnd, AWriteReachesTheDeviceAndTheDevicesOwnChangeReachesTheStream) {
    const auto mute = object("SER-NA", "Dev.Channels.0.Mute");
    const auto number = static_cast<std::uint32_t>(std::stoul(mute.substr(mute.rfind('/') + 1)));
    ASSERT_EQ(put(mute, R"({"Setting":true})").status, 200);
    EXPECT_TRUE(deviceMute(0, number));

    SseStream stream(port());
    ASSERT_EQ(httpRequest(port(), "POST", mute + "/subscriptions", kPropertyChanged,
                          {{"X-Zelto-Event-Connection-ID", stream.connectionId()}})
                  .status,
              200);
    ASSERT_TRUE(emulator_->changeSetting("net-a", "Dev.Channels.0.Mute", false));
    const auto event = stream.waitFor([number](const SseMessage& m) {
        return m.event == "Device.Event" && json::parse(m.data).value("ObjectNumber", 0U) == number;
    });
    ASSERT_TRUE(event) << stream.body();
    EXPECT_NE(event->data.find("false"), std::string::npos) << event->data;
    EXPECT_EQ(getJson(mute).value("Setting", true), false);
}

TEST_F(NetworkEndToEnd, ADeviceThatLeavesIsGoneAloneAndComesBack) {
    ASSERT_TRUE(emulator_->setPresent("net-b", false));
    EXPECT_TRUE(waitUntil([&] {
        const auto uuids = deviceUuids();
        return std::find(uuids.begin(), uuids.end(), deviceUuid("SER-NB")) == uuids.end();
    }));
    // The others are served meanwhile.
    EXPECT_EQ(get("/api/v1/devices/" + deviceUuid("SER-NA") + "/objects").status, 200);
    ASSERT_TRUE(emulator_->setPresent("net-b", true));
    EXPECT_TRUE(waitUntil([&] {
        const auto uuids = deviceUuids();
        return std::find(uuids.begin(), uuids.end(), deviceUuid("SER-NB")) != uuids.end();
    }));
    EXPECT_EQ(put(object("SER-NB", "Dev.Channels.0.Mute"), R"({"Setting":true})").status, 200);
}

TEST_F(NetworkEndToEnd, ASilentDeviceHoldsUpOnlyItsOwnWrites) {
    const auto silentMute = object("SER-NC", "Dev.Channels.0.Mute");
    const auto otherMute = object("SER-NA", "Dev.Channels.0.Mute");
    ASSERT_TRUE(emulator_->setSilent("net-c", true));
    // A write to the silent device fails when its call bound passes, and reads of it are still
    // answered from what the service knows of it.
    EXPECT_NE(put(silentMute, R"({"Setting":true})").status, 200);
    EXPECT_EQ(get(silentMute).status, 200);
    EXPECT_EQ(put(otherMute, R"({"Setting":true})").status, 200);
    ASSERT_TRUE(emulator_->setSilent("net-c", false));
}

}  // namespace
}  // namespace e2e
