/*
 * Supplies what the frame tests share: a fixture that starts simulated amplifiers and makes frames
 * of them, and a listener that records the events those frames send. StartFleet has to run before
 * MakeFrame, because a frame is built from the active instance of a device that is already
 * managed. The frames of one test share the fixture's identifier generator and its listener, so
 * their numbers and events come from common state.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BRALEvent.hpp"
#include "VoskTestSupport.hpp"
#include "model/BRALPermMapSeqIDGenerator.hpp"
#include "objects/BRALDeviceContext.hpp"
#include "objects/BRALFrame.hpp"
#include "objects/IBRALChannel.hpp"

namespace BRALTests {

using VoskTests::waitFor;

// Keeps the texts of the events handed to it.
class EventTexts : public Common::IEventHandler {
  public:
    // The event is held weakly and may be gone, or may be of another kind. In both cases the cast
    // gives null and nothing is recorded.
    void handle(std::weak_ptr<Common::IEvent> event) override {
        auto bral = std::dynamic_pointer_cast<BRAL::BRALEvent>(event.lock());
        if (!bral) return;
        // Guards the texts because events may arrive on another thread while the test is reading.
        std::lock_guard lock(mutex_);
        texts_.push_back(bral->text());
    }
    // Returns a copy, so callers can walk through it without the lock while further events arrive.
    std::vector<std::string> Texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        texts_.clear();
    }
    // The "events" arrays of the change events, in order.
    std::vector<nlohmann::json> Changes() {
        std::vector<nlohmann::json> changes;
        static const std::string prefix = "application/json";
        for (const auto& text : Texts()) {
            if (text.rfind(prefix, 0) != 0) continue;
            changes.push_back(nlohmann::json::parse(text.substr(prefix.size())).at("events"));
        }
        return changes;
    }
    // Whether some change event holds an element with this path whose object has `member`
    // equal to `value`.
    bool HasChange(const std::string& type, const std::string& id, const std::string& member,
                   const nlohmann::json& value) {
        for (const auto& events : Changes()) {
            for (const auto& e : events) {
                // The member is looked up with contains first, since an object may describe other
                // members. Type and id are read without such a test, so each element must have
                // them in its path.
                if (e["path"]["type"] == type && e["path"]["id"] == id &&
                    e["obj"].contains(member) && e["obj"][member] == value) {
                    return true;
                }
            }
        }
        return false;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

// Simulated amplifiers through the real device layer and subscription manager, with frames made
// of them.
class FrameFixture : public VoskTests::VoskFixture {
  protected:
    // Starts a fleet of `devices` (identifier, model, extra members of the device entry) and
    // manages all of them.
    void StartFleet(const std::vector<std::pair<std::string, std::string>>& devices,
                    const nlohmann::json& extra = nlohmann::json::object(), int softResetMs = 20) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [identifier, model] : devices) {
            nlohmann::json entry = {{"identifier", identifier}, {"model", model}};
            // Extra members are merged last, so they can also replace the model given in the list.
            if (extra.contains(identifier)) entry.update(extra[identifier]);
            list.push_back(entry);
        }
        const nlohmann::json settings = {{"network", "127.0.0.1"},
                                         {"simulation",
                                          {{"job_step_ms", 5},
                                           {"soft_reset_ms", softResetMs},
                                           {"drift_ms", 0},
                                           {"devices", list}}}};
        Start(settings.dump());
        // Devices can be managed once they are discovered, so the number of unmanaged ones has to
        // reach the size of the list first.
        ASSERT_TRUE(waitFor([&] { return Unmanaged().size() == devices.size(); }));
        for (const auto& device : devices) layer->ManageDevice(Id(device.first));
        const bool inSync = waitFor([&] {
            for (const auto& device : devices) {
                if (State(device.first) != Common::DeviceStateCode::InSync) return false;
            }
            return true;
        });
        if (!inSync) {
            // Which devices did not get there, and where they stand instead.
            std::string states;
            for (const auto& device : devices) {
                // Asking for the state may itself throw. Catching it here keeps the report going
                // for the remaining devices.
                try {
                    states += device.first + "=" +
                              std::to_string(static_cast<int>(State(device.first))) + " ";
                } catch (const std::exception& e) {
                    states += device.first + ": " + e.what() + " ";
                }
            }
            FAIL() << "devices not in sync: " << states;
        }
    }

    std::shared_ptr<BRAL::BRALFrame> MakeFrame(const std::string& identifier) {
        auto device = layer->GetDevice(Id(identifier));
        Common::DeviceInstanceEntry active;
        {
            std::lock_guard lock(*device->GetLock());
            active = device->GetActiveInstance();
        }
        auto frame = BRAL::BRALFrame::create(Context(), generator, device, active);
        frame->setEventListener(listener);
        return frame;
    }

    // The context holds plain pointers into the fixture, so whatever uses it must not outlive the
    // fixture. The layer has to exist before this is called.
    BRAL::BRALDeviceContext Context() {
        BRAL::BRALDeviceContext context;
        context.subscriptions = &subscriptions;
        context.devices = layer.get();
        return context;
    }

    // Writes through the extension's object, as another client would.
    template <class T>
    std::shared_ptr<T> Hardware(const std::string& identifier, const std::string& role) {
        return Object<T>(identifier, role);
    }

    // Shared by the frames of a test. A generator for each frame would start the numbering over
    // and let identifiers repeat.
    std::shared_ptr<BRAL::BRALPermMapSeqIDGenerator> generator =
        std::make_shared<BRAL::BRALPermMapSeqIDGenerator>(1);
    std::shared_ptr<EventTexts> listener = std::make_shared<EventTexts>();
};

}  // namespace BRALTests
