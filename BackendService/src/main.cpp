#include "HttpServiceApp.hpp"
#include "Logger.hpp"

int main(int argc, char** argv) {
    int exitCode = 0;
    {
        BackendService::HttpServiceApp app;
        exitCode = app.run(argc, argv);
        // Closes the log file with its stop marker before the backend goes away.
        Logger::removeAllSinks();
    }
    return exitCode;
}
