/*
 * Runs the service from command line to exit code. The parsed options decide the addresses, the
 * port and the template file; then the backend is started, and only after that are the HTTP
 * handlers put together, because the adaptation layer exists only once a project has been
 * recalled. The main thread then stays in the io_context until a stop request or signal ends it,
 * and the event streams and the serial request thread are shut down after that. Each stage reports
 * failure by its own exception type, which is turned into a prefixed line on stderr.
 */
#include "app/HttpServiceApp.hpp"

#include <boost/asio.hpp>
#include <boost/program_options.hpp>
#include <csignal>
#include <iostream>

#include "BRALComponentLoader.hpp"
#include "Logger.hpp"
#include "Version.hpp"
#include "app/Console.hpp"
#include "dispatch/BRALHttpConnectionHandler.hpp"
#include "dispatch/DefaultHttpConnectionHandler.hpp"
#include "dispatch/HttpService.hpp"
#include "dispatch/SerialRequestThread.hpp"
#include "dispatch/ZeltoHttpConnectionHandler.hpp"
#include "server/HttpServer.hpp"

namespace BackendService {

namespace po = boost::program_options;
namespace net = boost::asio;

namespace {

constexpr std::size_t kHttpPoolThreads = 4;
constexpr const char* kNoticeLine = "Send GET /stop (or press Ctrl+C) to stop the service.";

}  // namespace

// Help and version make parseCommandLine return false, which skips serving and still gives exit
// code 0. The three exception types of this class derive straight from std::exception, so the
// std::runtime_error branch does not cover them and each needs its own.
int HttpServiceApp::run(int argc, char** argv) {
    useUtf8Console();
    try {
        if (parseCommandLine(argc, argv)) serveHttp();
        return 0;
    } catch (const BadCommandLineException& e) {
        std::cerr << "CommandLine-ERROR: " << e.message << std::endl;
        // Usage is printed only when the exception carries the option descriptions, as the pointer
        // may be null.
        if (e.options) printUsage(*e.options);
    } catch (const InvalidBackendException& e) {
        std::cerr << "Backend-ERROR: " << e.message << std::endl;
    } catch (const FatalHttpServiceException& e) {
        std::cerr << "HttpService-ERROR: " << e.message << std::endl;
    } catch (const std::runtime_error& e) {
        std::cerr << "ERROR: " << e.what() << std::endl;
    }
    return 1;
}

bool HttpServiceApp::parseCommandLine(int argc, char** argv) {
    // Set before parsing, so that it survives when --file is absent; "-" tells startBackend to
    // work without a template.
    templateFile = "-";

    auto options = std::make_shared<po::options_description>("Options");
    // clang-format off
    options->add_options()
        ("help,h", "Print help.")
        ("httpnetwork,b", po::value<std::string>(&httpNetwork), "Http service interface address")
        ("httpport,p", po::value<std::string>(&httpPort), "Http service port.")
        ("devicenetwork,d", po::value<std::string>(&deviceNetwork),
         "Device Network interface address.\n* If not set, value from --httpnetwork is used.")
        ("version,v", "Print version information and exit.")
        ("file,x", po::value<std::string>(&templateFile),
         "Template Project file to recall from start. Default is to omit.");
    // clang-format on
    po::positional_options_description positional;
    // Bare arguments are assigned in the order of these calls, so "localhost 8080" means the same
    // as "-b localhost -p 8080".
    positional.add("httpnetwork", 1);
    positional.add("httpport", 2);

    po::variables_map values;
    try {
        po::store(
            po::command_line_parser(argc, argv).options(*options).positional(positional).run(),
            values);
        // Only this call writes the parsed values into the bound members; httpNetwork and the
        // others must not be relied on before it.
        po::notify(values);
    } catch (const po::error& e) {
        // The library's error derives from std::logic_error, which run does not catch, so it is
        // translated here and given the options for the usage text.
        BadCommandLineException error;
        error.message = e.what();
        error.options = options;
        throw error;
    }

    // Help and version are answered before the check for required options, so that "--help" alone
    // is accepted.
    if (values.count("help")) {
        printUsage(*options);
        return false;
    }
    if (values.count("version")) {
        std::cout << Common::kVersionText << std::endl;
        return false;
    }
    // The member has a default address, so its content cannot show whether the option was given;
    // the count can.
    if (!values.count("httpnetwork")) {
        BadCommandLineException error;
        error.message = "No http network specified.";
        error.options = options;
        throw error;
    }
    // From here on deviceNetwork is either the given value or a copy of httpNetwork; its initial
    // value is no longer used.
    if (!values.count("devicenetwork")) deviceNetwork = httpNetwork;
    if (!values.count("httpport")) {
        // Needs httpNetwork to be set already, because the port is looked for on that address.
        httpPort = findDynamicPort();
        if (httpPort.empty()) {
            BadCommandLineException error;
            error.message = "No http port specified and unable to locate a dynamic port.";
            error.options = options;
            throw error;
        }
    }
    Logger::setLogLevel(Logger::LogLevel::Debug);
    return true;
}

void HttpServiceApp::printUsage(const po::options_description& options) {
    std::cout << std::endl
              << "Usage: ZeltoBackendService httpnetwork httpport [options]" << std::endl
              << std::endl
              << "Examples:" << std::endl
              << "       ZeltoBackendService 192.168.1.1 8080" << std::endl
              << std::endl
              << options << std::endl
              << std::endl;
}

// Lets the system choose: a socket is bound to port 0, the port it received is read back, and the
// socket is closed again. Errors are collected in ec instead of thrown, and any that prevents an
// answer leaves the returned text empty. The port is not reserved afterwards.
std::string HttpServiceApp::findDynamicPort() {
    net::io_context io;
    net::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    std::string port;
    socket.open(net::ip::tcp::v4(), ec);
    if (ec) return port;
    socket.set_option(net::socket_base::reuse_address(true), ec);
    boost::system::error_code parseError;
    net::ip::address_v4 address = net::ip::make_address_v4(httpNetwork, parseError);
    // Text that is not an IPv4 address, such as a host name, falls back to all interfaces instead
    // of failing.
    if (parseError) address = net::ip::address_v4::any();
    socket.bind(net::ip::tcp::endpoint(address, 0), ec);
    if (!ec) {
        const auto bound = socket.local_endpoint(ec);
        if (!ec) port = std::to_string(bound.port());
    }
    socket.close(ec);
    return port;
}

void HttpServiceApp::serveHttp() {
    std::cout << "Zelto Backend Service - " << Common::kVersionText << std::endl
              << kNoticeLine << std::endl
              << std::endl;

    // Outside the try block, so that InvalidBackendException reaches run unchanged; inside, it
    // would become a FatalHttpServiceException with only the what() text.
    startBackend();

    try {
        net::io_context io;
        auto service = std::make_shared<HttpService>();
        HttpServer server(
            io,
            [service](const HttpRequest& request, std::shared_ptr<HttpConnection> connection) {
                (*service)(request, std::move(connection));
            },
            kHttpPoolThreads);
        // The action refers to the local server object, so it must not be called once this
        // function has left the block.
        service->setStopAction([&server] { server.stop(); });
        // The application interface is served only when a template project brought up the
        // adaptation layer; without it, its paths fall to the default handler. Its requests
        // wait for the model lock, some also for the amplifiers: they run one after the other
        // on a thread of their own, and the request threads stay free for everything else.
        std::shared_ptr<BRALHttpConnectionHandler> bralHandler;
        std::shared_ptr<SerialRequestThread> bralRequests;
        // The pointer is null when no recalled project created the layer; bralHandler and
        // bralRequests then stay null too, which the shutdown below checks.
        if (auto adaptationLayer = adaptationLayerLoader->adaptationLayer()) {
            bralRequests = std::make_shared<SerialRequestThread>();
            bralHandler = std::make_shared<BRALHttpConnectionHandler>(std::move(adaptationLayer),
                                                                      bralRequests);
            service->addConnectionHandler(bralHandler);
        }
        auto apiHandler = std::make_shared<ZeltoHttpConnectionHandler>();
        service->addConnectionHandler(apiHandler);
        service->addConnectionHandler(std::make_shared<DefaultHttpConnectionHandler>());

        // An interrupt or termination request ends the service like GET /stop.
        net::signal_set signals(io, SIGINT, SIGTERM);
        // The wait completes once. It also completes with an error when it is cancelled, for
        // example when signals is destroyed, and that must not count as a stop request.
        signals.async_wait([&server](const boost::system::error_code& ec, int) {
            if (!ec) server.stop();
        });

        ZLOG(Logger::LogLevel::Info) << "Run HTTP Service.";
        std::cout << "HTTP Service started at 'http://" << httpNetwork << ":" << httpPort << "'"
                  << std::endl;
        server.listen(httpNetwork, httpPort);

        // Blocks this thread until the io_context has been stopped or has run out of work;
        // everything below is shutdown.
        io.run();
        io.stop();
        // Event streams are responses without an end of their own, so they are closed explicitly.
        apiHandler->closeEventConnections();
        if (bralHandler) bralHandler->closeEventStreams();
        // Requests taken before the stop still run; their answers no longer go out.
        if (bralRequests) bralRequests->stop();
        ZLOG(Logger::LogLevel::Info) << "HTTP Service stopped.";
    } catch (const std::exception& e) {
        // Any exception from set-up, running or shutdown gets this one type, so that run prints it
        // with the HttpService prefix.
        FatalHttpServiceException error;
        error.message = e.what();
        throw error;
    }
}

}  // namespace BackendService
