/*
 * Provides gmock versions of the channel and frame interfaces, so that code reading them can be
 * tested without devices. A test sets answers with ON_CALL for the methods it needs; a frame knows
 * its channels only through the answer set for channels(). A pure virtual method added to an
 * interface needs a line here too, or the fake becomes abstract and can no longer be created.
 */
#pragma once

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "configuration/IBremImpedanceSweepHistoryAccessor.hpp"
#include "objects/IBRALChannel.hpp"
#include "objects/IBRALFrame.hpp"

namespace BRALTests {

using json = nlohmann::json;

// Frames and channels that answer what a test gives them, for the code that only reads them.
class FakeChannel : public BRAL::IBRALChannel {
  public:
    MOCK_METHOD(void, setEventListener, (std::weak_ptr<Common::IEventHandler>), (override));
    MOCK_METHOD(void, subscribe, (const std::string&), (override));
    MOCK_METHOD(void, unsubscribe, (const std::string&), (override));
    // The const has to match the interface, otherwise override does not compile.
    MOCK_METHOD(std::string, id, (), (const, override));
    MOCK_METHOD(std::weak_ptr<OCAModel::IOcaBlock>, block, (), (const, override));
    MOCK_METHOD(OCAModel::OcaONo, blockObjectNumber, (), (const, override));
    // Without a set answer gmock returns a default-constructed json, which is null.
    MOCK_METHOD(json, toJSON, (), (override));
    // The result goes through the parameter, so without an action the string stays as it was.
    MOCK_METHOD(void, appendJSONText, (std::string&), (override));
    MOCK_METHOD(void, update, (const json&), (override));
    MOCK_METHOD(json, monitoringJSON, (), (override));
    MOCK_METHOD(json, bridgedJSON, (), (override));
    MOCK_METHOD(json, storeJSON, (), (override));
    MOCK_METHOD(void, recallJSON, (const json&), (override));
    MOCK_METHOD(json, settingJSON, (const std::string&), (override));
    MOCK_METHOD(void, startToneGuardCalibration, (const std::string&), (override));
    MOCK_METHOD(void, startImpedanceSweep,
                (const std::string&, std::weak_ptr<BRAL::IBremImpedanceSweepHistoryAccessor>),
                (override));
};

// The answers are independent of each other, so a test that sets several, such as toJSON() and
// summaryJSON(), has to keep them consistent itself.
class FakeFrame : public BRAL::IBRALFrame {
  public:
    MOCK_METHOD(void, setEventListener, (std::weak_ptr<Common::IEventHandler>), (override));
    MOCK_METHOD(void, subscribe, (const std::string&), (override));
    MOCK_METHOD(void, unsubscribe, (const std::string&), (override));
    MOCK_METHOD(std::string, id, (), (const, override));
    MOCK_METHOD(void, softReset, (), (override));
    MOCK_METHOD(bool, isDirty, (), (const, override));
    MOCK_METHOD(bool, isSynced, (), (override));
    MOCK_METHOD(void, setDirty, (bool), (override));
    MOCK_METHOD(void, publishUpdate, (), (override));
    MOCK_METHOD(void, refreshBridged, (), (override));
    MOCK_METHOD(json, toJSON, (), (override));
    MOCK_METHOD(void, appendJSONText, (std::string&), (override));
    MOCK_METHOD(void, update, (const json&), (override));
    MOCK_METHOD(json, summaryJSON, (), (override));
    MOCK_METHOD(json, monitoringJSON, (), (override));
    MOCK_METHOD(json, settingJSON, (const std::string&), (override));
    MOCK_METHOD(json, storeJSON, (), (override));
    MOCK_METHOD(void, recallJSON, (const json&), (override));
    // Empty by default. Return holds a copy of the vector and so shares ownership of the channels
    // with the test.
    MOCK_METHOD(std::vector<std::shared_ptr<BRAL::IBRALChannel>>, channels, (), (const, override));
    MOCK_METHOD(std::weak_ptr<Common::IDeviceInstance>, instance, (), (const, override));
    MOCK_METHOD(std::weak_ptr<Common::IDevice>, device, (), (const, override));
    MOCK_METHOD(boost::uuids::uuid, deviceId, (), (const, override));
    MOCK_METHOD(boost::uuids::uuid, instanceId, (), (const, override));
    MOCK_METHOD(std::string, deviceType, (), (const, override));
    // This and the three answers below are false until a test sets them.
    MOCK_METHOD(bool, supportsFuseLimiter, (), (override));
    MOCK_METHOD(bool, supportsPowerPool, (), (override));
    MOCK_METHOD(bool, supportsBridge, (), (override));
    MOCK_METHOD(bool, supportsToneGuard, (), (override));
};

}  // namespace BRALTests
