// ZeltoAmpEmulator: simulated amplifiers as AES70 devices on the network (OCP.1 over TCP).
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/program_options.hpp>

#include "ControlCommands.hpp"
#include "DnsSd/Responder.hpp"
#include "Emulator.hpp"

namespace po = boost::program_options;

namespace {

// Writes to standard error, which leaves standard output to the device lines and the answers, and
// hands back the exit status, so that main can leave with one `return fail(...)`.
int fail(const std::string& message) {
    std::cerr << "ZeltoAmpEmulator: " << message << std::endl;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    po::options_description options("Options");
    // Options with a default, and the two switches, have a value even when not given, so they are
    // read below without a check. --fleet and --count have none: vm.count() tells whether they
    // were given.
    options.add_options()("help,h", "print this help")(
        "fleet", po::value<std::string>(),
        "JSON file of the amplifiers, in the form of the extension's \"simulation\" settings "
        "(without it: the default fleet, or --count amplifiers of --model)")(
        "count", po::value<unsigned>(), "this many amplifiers instead of a fleet file")(
        "model", po::value<std::string>()->default_value("TX 6:9S"), "their model (with --count)")(
        "first-address", po::value<std::string>()->default_value("127.0.1.1"),
        "address of the first device; the others take the addresses after it")(
        "port", po::value<unsigned>()->default_value(65000), "OCP.1 port of every device")(
        "port-per-device", po::bool_switch(),
        "every device on the first address, on consecutive ports from --port")(
        "no-dns-sd", po::bool_switch(), "do not advertise the devices over DNS-SD (_oca._tcp)");
    po::variables_map vm;
    try {
        // Throws po::error for an unknown option or a value of the wrong form, such as --port abc.
        po::store(po::parse_command_line(argc, argv, options), vm);
        po::notify(vm);
    } catch (const po::error& e) {
        return fail(e.what());
    }
    // Answered before the values are checked: --help --port 0 prints the help and returns 0.
    if (vm.count("help")) {
        std::cout << "Usage: ZeltoAmpEmulator [--fleet FILE] [--first-address 127.0.1.1] "
                     "[--port 65000] [--port-per-device]\n\n"
                  << options
                  << "\nOnce every device listens, one line per device: device IDENTIFIER MODEL "
                     "HOST:PORT.\nControl lines on standard input: away ID, back ID, slow ID MS, "
                     "silent ID on|off, set ID ROLE JSON, garbage ID.\n";
        return 0;
    }

    AmpEmulator::Placement placement;
    SimulatedAmp::SimulationSettings fleet;
    try {
        boost::system::error_code error;
        // The error_code form is needed because the catch below takes fleet errors only; an
        // exception for a bad address would pass it by.
        placement.firstAddress =
            boost::asio::ip::make_address_v4(vm["first-address"].as<std::string>(), error);
        if (error) return fail("--first-address is no IPv4 address");
        // Checked as unsigned before it is narrowed: 70000 cast to 16 bits would quietly become
        // port 4464.
        const unsigned port = vm["port"].as<unsigned>();
        if (port == 0 || port > 65535) return fail("--port must be 1..65535");
        placement.port = static_cast<std::uint16_t>(port);
        placement.portPerDevice = vm["port-per-device"].as<bool>();
        // --fleet wins when --count is given too. With neither, fleet.devices stays unset and the
        // Emulator takes the default fleet.
        if (vm.count("fleet")) {
            std::ifstream file(vm["fleet"].as<std::string>());
            if (!file) return fail("cannot read " + vm["fleet"].as<std::string>());
            std::stringstream text;
            // An empty file gives an empty text, which parseFleet refuses as not JSON.
            text << file.rdbuf();
            fleet = AmpEmulator::parseFleet(text.str());
        } else if (vm.count("count")) {
            const unsigned count = vm["count"].as<unsigned>();
            if (count == 0 || count > 10000) return fail("--count must be 1..10000");
            std::vector<SimulatedAmp::SimulatedDevice::Description> devices;
            for (unsigned i = 1; i <= count; ++i) {
                char identifier[32];
                // Four digits are the minimum width: 1 gives emu-0001 and 10000 gives emu-10000,
                // well within the buffer.
                std::snprintf(identifier, sizeof identifier, "emu-%04u", i);
                devices.push_back({identifier, vm["model"].as<std::string>(), identifier,
                                   std::string("SER-") + identifier});
            }
            // Goes through JSON so that --model meets the same checks as a fleet file; an unknown
            // model ends as "invalid fleet".
            nlohmann::json simulation = SimulatedAmp::simulationJson(devices);
            fleet = SimulatedAmp::parseSimulation(simulation);
        }
    } catch (const SimulatedAmp::SimulationSettingsError& e) {
        return fail(std::string("invalid fleet: ") + e.what());
    }

    boost::asio::io_context io;
    // Devices are advertised where the host allows multicast; elsewhere they are only reachable
    // by their addresses.
    DnsSd::Responder responder(io);
    // Null makes the emulator skip advertising. A responder that cannot start is reported but does
    // not end the program.
    DnsSd::Advertiser* advertiser = nullptr;
    if (!vm["no-dns-sd"].as<bool>()) {
        std::string whyNot;
        if (responder.start(whyNot)) {
            advertiser = &responder;
        } else {
            std::cerr << "ZeltoAmpEmulator: devices not advertised over DNS-SD: " << whyNot
                      << std::endl;
        }
    }
    // Declared after io and responder, so destroyed before them: its destructor calls stop(),
    // which uses both.
    std::unique_ptr<AmpEmulator::Emulator> emulator;
    try {
        emulator = std::make_unique<AmpEmulator::Emulator>(io, fleet, placement, advertiser);
        emulator->start();
    } catch (const std::exception& e) {
        return fail(std::string("cannot listen: ") + e.what());
    }
    // Printed after start(), which fills in the endpoints the servers report. Devices that start
    // away are listed too.
    for (const auto& device : emulator->devices()) {
        std::cout << "device " << device.identifier << ' ' << device.model << ' '
                  << device.endpoint.address().to_string() << ':' << device.endpoint.port() << '\n';
    }
    // The '\n' above does not flush, and a program reading these lines through a pipe may be
    // waiting for them.
    std::cout.flush();

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    boost::asio::steady_timer last(io);
    // Taken once. The set stays registered, so a second Ctrl+C while the program winds down does
    // not kill it.
    signals.async_wait([&](boost::system::error_code, int) {
        // Connections close and the goodbyes go out while the io_context runs down; a second is
        // more than enough for that.
        emulator->stop();
        responder.stop();
        last.expires_after(std::chrono::seconds(1));
        last.async_wait([&](boost::system::error_code) { io.stop(); });
    });
    // Control lines are read on a thread of their own; the knobs are safe from any thread.
    std::thread([&emulator] {
        std::string line;
        // End of input ends this thread only; the devices stay in service until a signal comes.
        while (std::getline(std::cin, line)) {
            if (line.empty()) continue;
            std::cout << AmpEmulator::runCommand(*emulator, line) << std::endl;
        }
    }).detach();
    // The pending signal wait keeps run() from returning, even when every device is away.
    io.run();
    return 0;
}
