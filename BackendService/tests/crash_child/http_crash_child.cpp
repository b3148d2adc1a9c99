// Helper process for the crash report tests of the HTTP server: installs the crash handlers the
// way the service does, serves HTTP on a free loopback port (printed on standard output) and
// overflows the stack of the request thread that handles the first request.
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <cstdio>
#include <memory>

#include "crash/MiniDump.hpp"
#include "server/HttpServer.hpp"

// Exported and not inlined, so that the report's stack trace can name it.
extern "C++" {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
// Recurses until the stack is exhausted; the volatile frame keeps it from becoming a loop.
[[gnu::noinline]] int httpCrashChildRecurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return httpCrashChildRecurse(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop
}

int main() {
    // Cores stay allowed but below the size of any core file, so that a crash writes none.
    const rlimit coreLimit{0, 1};
    ::setrlimit(RLIMIT_CORE, &coreLimit);

    Common::installUnhandledExceptionFilter();
    // A hang ends the child with SIGALRM rather than blocking the test.
    ::alarm(60);

    boost::asio::io_context io;
    BackendService::HttpServer server(
        io, [](const BackendService::HttpRequest&,
               std::shared_ptr<BackendService::HttpConnection>) { httpCrashChildRecurse(0); });
    server.listen("127.0.0.1", "0");
    std::printf("%u\n", static_cast<unsigned>(server.localPort()));
    std::fflush(stdout);
    io.run();
    return 0;
}
