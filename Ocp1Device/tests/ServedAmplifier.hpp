#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "AmplifierInstance.hpp"
#include "Ocp1Device/DeviceServer.hpp"
#include "TestController.hpp"

namespace Ocp1Device::Testing {

using namespace std::chrono_literals;

inline Ocp1::Bytes encoded(const std::function<void(Ocp1::Writer&)>& write) {
    Ocp1::Writer w;
    write(w);
    return w.take();
}

// One simulated amplifier (by default a TX 6:9S) served on a free loopback port, with the
// io_context on its own thread.
class ServedAmplifier : public testing::Test {
  protected:
    explicit ServedAmplifier(ServerLimits limits = {}, const std::string& model = "TX 6:9S") {
        scheduler_ = std::make_shared<SimulatedAmp::Scheduler>();
        instance_ = SimulatedAmp::AmplifierInstance::Create(
            *SimulatedAmp::findModel(model), scheduler_,
            std::make_shared<SimulatedAmp::SimulationKnobs>());
        SimulatedAmp::SimulatedDevice::Description description;
        description.identifier = "test-amp-1";
        description.model = model;
        description.name = "Stage left";
        description.serial = "SER-1";
        instance_->BindHardware(std::make_shared<SimulatedAmp::SimulatedDevice>(description));
        server_ = std::make_shared<DeviceServer>(
            io_, instance_,
            boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0), limits);
        server_->start();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~ServedAmplifier() override {
        server_->stop();
        work_.reset();
        io_.stop();
        thread_.join();
        scheduler_->Flush();
    }

    Ocp1::ObjectNumber ono(const std::string& role) {
        return instance_->FindByRole(role)->GetObjectNumber();
    }
    // Waits until `condition` holds, at most a few seconds.
    static bool eventually(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
        boost::asio::make_work_guard(io_);
    std::shared_ptr<SimulatedAmp::Scheduler> scheduler_;
    std::shared_ptr<SimulatedAmp::AmplifierInstance> instance_;
    std::shared_ptr<DeviceServer> server_;
    std::thread thread_;
};

// A subscription to changes of `property` of `emitter`: the first form names a callback and a
// context, the second carries only the event.
inline Ocp1::Bytes propertySubscription(Ocp1::ObjectNumber emitter, Ocp1::PropertyId property,
                                        bool secondForm) {
    return encoded([&](Ocp1::Writer& w) {
        w.objectNumber(emitter);
        w.elementId(property);
        if (!secondForm) {
            w.objectNumber(0x1000);  // the controller's callback object and method
            w.elementId({1, 1});
            w.blob(std::vector<std::uint8_t>{0xC0, 0xDE});
        }
        w.u8(1);
        w.blob({});
    });
}

}  // namespace Ocp1Device::Testing
