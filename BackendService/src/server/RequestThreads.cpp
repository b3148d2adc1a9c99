/*
 * Starts the given number of threads, all running one io_context. The work guard keeps run() from
 * returning while nothing is queued, so join() drops it before waiting.
 */
#include "server/RequestThreads.hpp"

#include "crash/SignalStack.hpp"

namespace BackendService {

RequestThreads::RequestThreads(std::size_t count)
    : context_(static_cast<int>(count)), work_(boost::asio::make_work_guard(context_)) {
    for (std::size_t i = 0; i < count; ++i) {
        threads_.emplace_back([this] {
            Common::installThreadSignalStack();
            context_.run();
        });
    }
}

void RequestThreads::join() {
    work_.reset();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

}  // namespace BackendService
