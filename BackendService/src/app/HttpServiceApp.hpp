#pragma once

#include <memory>
#include <string>

namespace boost::program_options {
class options_description;
}

namespace Common {
class ZeltoBackend;
}

namespace BRAL {
class BRALComponentLoader;
}

namespace BackendService {

// The whole process run: command line, backend start-up, then HTTP until GET /stop.
class HttpServiceApp {
  public:
    // The command line cannot be accepted.
    struct BadCommandLineException : std::exception {
        std::string message;
        std::shared_ptr<const boost::program_options::options_description> options;
    };
    // Building or configuring the backend failed.
    struct InvalidBackendException : std::exception {
        std::string message;
    };
    // Building or running the HTTP server failed.
    struct FatalHttpServiceException : std::exception {
        std::string message;
    };

    // Returns the process exit code: 0 for a normal end, help and version, 1 for a failure.
    int run(int argc, char** argv);

    // Whether the service should start; prints help or version and returns false for those.
    bool parseCommandLine(int argc, char** argv);
    void printUsage(const boost::program_options::options_description& options);
    void serveHttp();
    // Creates the backend and its components, then configures the device extension or recalls
    // the template project. Raises InvalidBackendException.
    void startBackend();
    void configureDeviceExtension();
    // A port that is free on httpNetwork at this moment; empty when none was found.
    std::string findDynamicPort();

    const std::string& deviceNetworkAddress() const { return deviceNetwork; }
    const std::string& httpNetworkAddress() const { return httpNetwork; }
    const std::string& httpPortText() const { return httpPort; }
    const std::string& templateFilePath() const { return templateFile; }

  private:
    std::string deviceNetwork = "0.0.0.0";
    std::string httpNetwork = "0.0.0.0";
    std::string httpPort;
    std::shared_ptr<Common::ZeltoBackend> backend;
    // Creates the adaptation layer when a recalled project names it; the HTTP set-up asks it
    // whether the application interface is served.
    std::shared_ptr<BRAL::BRALComponentLoader> adaptationLayerLoader;
    std::string templateFile;
};

}  // namespace BackendService
