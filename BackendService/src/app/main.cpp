#include "Logger.hpp"
#include "app/HttpServiceApp.hpp"
#include "crash/MiniDump.hpp"
#include "platform/DescriptorLimit.hpp"

int main(int argc, char** argv) {
    // Before anything else: a failure from here on leaves a crash report.
    Common::installUnhandledExceptionFilter();
    Common::raiseDescriptorLimit();
    int exitCode = 0;
    {
        BackendService::HttpServiceApp app;
        exitCode = app.run(argc, argv);
        // Closes the log file with its stop marker before the backend goes away.
        Logger::stopLogging();
    }
    return exitCode;
}
