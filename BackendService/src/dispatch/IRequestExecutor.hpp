#pragma once

#include <functional>

namespace BackendService {

// Runs the tasks handed to it on threads of its own, so that the caller does not wait for them.
class IRequestExecutor {
  public:
    virtual ~IRequestExecutor() = default;
    // Queues `task`. A task handed over after the executor stopped never runs; it is destroyed
    // on the calling thread.
    virtual void post(std::function<void()> task) = 0;
};

}  // namespace BackendService
