#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "IOcaDevice.hpp"
#include "Ocp1Device/DeviceServer.hpp"

namespace Ocp1Device {

// What a server and its connections share.
struct ServerState {
    std::shared_ptr<OCAModel::IOcaDevice> device;
    ServerLimits limits;
    std::atomic<long long> responseDelayMs{0};
    std::atomic<bool> silent{false};
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> subscriptions{0};
    // Raised by stop(): every connection closes at its next turn.
    std::atomic<unsigned> generation{0};
    // Raised by sendGarbage(): every connection sends bytes that are no PDU at its next turn.
    std::atomic<unsigned> garbage{0};
};

}  // namespace Ocp1Device
