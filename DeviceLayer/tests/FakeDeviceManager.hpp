/*
 * Gives tests a device manager that serves lookups from two repositories, and a handler that keeps
 * the state changes reported to it. A test fills the repositories through the accessors; code
 * under test then looks devices up through the overrides, where managed ones win. Overrides
 * outside that lookup path throw, so an unforeseen call shows up at once. The recorder may be
 * called from another thread: reports are stored under a mutex and wake a test that waits for
 * them.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "DeviceRepository.hpp"
#include "IDeviceStateChangeHandler.hpp"
#include "device/IDeviceManager.hpp"

namespace DeviceLayerTests {

// The part of the device manager the update worker uses: devices found in a managed and an
// unmanaged repository. Everything else is not expected to be called.
class FakeDeviceManager : public DeviceLayer::IDeviceManager {
  public:
    DeviceLayer::DeviceRepository& Managed() { return managed_; }
    DeviceLayer::DeviceRepository& Unmanaged() { return unmanaged_; }

    // Turns the weak result into an owning pointer, so the device stays alive while the caller
    // uses it. A device that is in neither repository, or that has already been destroyed, ends in
    // the exception and not in a null pointer.
    std::shared_ptr<Common::IDevice> GetDevice(const boost::uuids::uuid& uuid) override {
        auto device = FindDevice(uuid).lock();
        if (!device) throw DeviceNotFoundException();
        return device;
    }
    // The managed repository is asked first, so a uuid held by both yields the managed device. An
    // expired reference counts as not found and sends the search on to the unmanaged repository.
    std::weak_ptr<Common::IDevice> FindDevice(const boost::uuids::uuid& uuid) override {
        auto device = managed_.FindDeviceReference(uuid);
        return device.expired() ? unmanaged_.FindDeviceReference(uuid) : device;
    }
    std::weak_ptr<Common::IDevice> FindManagedDevice(const boost::uuids::uuid& uuid) override {
        return managed_.FindDeviceReference(uuid);
    }
    std::weak_ptr<Common::IDevice> FindUnmanagedDevice(const boost::uuids::uuid& uuid) override {
        return unmanaged_.FindDeviceReference(uuid);
    }

    std::shared_ptr<Common::IDevice> CreateVirtualDevice(const std::string&) override {
        throw unexpected();
    }
    void DisposeDevices() override { throw unexpected(); }
    std::shared_ptr<Common::IDevice> GetDeviceOfInstance(const Common::IDeviceInstance&) override {
        throw unexpected();
    }
    DeviceLayer::DeviceState GetDeviceState(const boost::uuids::uuid&) override {
        throw unexpected();
    }
    std::vector<boost::uuids::uuid> GetDeviceUUIDs() override { throw unexpected(); }
    void UnmanageAllDevices() override { throw unexpected(); }
    void ManageDevice(const boost::uuids::uuid&) override { throw unexpected(); }
    void UnmanageDevice(const boost::uuids::uuid&) override { throw unexpected(); }
    std::vector<boost::uuids::uuid> GetManagedDeviceUUIDs() override { throw unexpected(); }
    std::vector<boost::uuids::uuid> GetUnmanagedDeviceUUIDs() override { throw unexpected(); }
    void ResolveOutOfSync(const boost::uuids::uuid&, DeviceLayer::OutOfSyncResolution) override {
        throw unexpected();
    }

  private:
    // Returns the exception and leaves the throw to the caller: an override with a return type
    // then needs no dummy return value.
    static std::logic_error unexpected() {
        return std::logic_error("not used by the device instance update worker");
    }

    DeviceLayer::DeviceRepository managed_;
    DeviceLayer::DeviceRepository unmanaged_;
};

struct StateChange {
    // Weak, so a recorded change does not prolong the life of its device; lock it before use and
    // expect null if the device has gone.
    std::weak_ptr<Common::IDevice> device;
    boost::uuids::uuid previousActive;
    Common::DeviceStateCode previousState;
    boost::uuids::uuid active;
    Common::DeviceStateCode state;
};

// Records every reported state change; tests wait for a number of reports.
class StateChangeRecorder : public DeviceLayer::IDeviceStateChangeHandler {
  public:
    void OnDeviceStateChanged(const std::weak_ptr<Common::IDevice>& device,
                              const boost::uuids::uuid& previousActive,
                              Common::DeviceStateCode previousState,
                              const boost::uuids::uuid& active,
                              Common::DeviceStateCode state) override {
        std::lock_guard guard(mutex_);
        changes_.push_back({device, previousActive, previousState, active, state});
        // Wakes all waiters because each may wait for a different count.
        changed_.notify_all();
    }

    // Whether `count` reports arrived within the (generous) bound.
    bool WaitForCount(std::size_t count,
                      std::chrono::milliseconds bound = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before waiting, and it counts all reports since construction.
        // After two reports, a wait for 2 returns at once, while a wait for 3 needs one more. More
        // reports than asked for also pass, so check Count() where the exact number matters.
        return changed_.wait_for(lock, bound, [&] { return changes_.size() >= count; });
    }

    // Hands out a copy made under the lock, so a test can walk it while further reports arrive.
    std::vector<StateChange> Changes() {
        std::lock_guard guard(mutex_);
        return changes_;
    }

    std::size_t Count() {
        std::lock_guard guard(mutex_);
        return changes_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<StateChange> changes_;
};

}  // namespace DeviceLayerTests
