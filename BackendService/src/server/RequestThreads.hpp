#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <thread>
#include <vector>

namespace BackendService {

// The threads that run request handlers and their callbacks. Each gives itself a signal stack
// first, so that a stack overflow in a handler is reported like any other crash.
class RequestThreads {
  public:
    explicit RequestThreads(std::size_t count);
    ~RequestThreads() { join(); }
    RequestThreads(const RequestThreads&) = delete;
    RequestThreads& operator=(const RequestThreads&) = delete;

    boost::asio::io_context& context() { return context_; }

    // Lets the threads end once the work queued so far is done, and waits for them.
    void join();

  private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

}  // namespace BackendService
