/*
 * Checks that the class ID and version handed to a constructor come back from the root interface's
 * getters. Two fakes make abstract interfaces instantiable: one takes its identification from the
 * test, the other supplies its own. The test holds both as root pointers, so it reads the values
 * through the base class alone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "IOcaActuators.hpp"
#include "IOcaAgents.hpp"
#include "OcaTypes.hpp"

namespace OCAModel {
namespace {

// The smallest concrete object: the root's class identification passes through every interface
// level down to the implementation.
class FakeGain : public IOcaGain {
  public:
    using IOcaGain::IOcaGain;

    OcaONo GetObjectNumber() override { return 42; }
    // From here on the stubs answer not implemented and leave their output arguments untouched.
    // They exist because the class stays abstract while a pure virtual method lacks an override.
    OcaStatus GetLockable(bool&) override { return OcaStatusNotImplemented; }
    OcaStatus Lock() override { return OcaStatusNotImplemented; }
    OcaStatus Unlock() override { return OcaStatusNotImplemented; }
    OcaStatus GetRole(std::string&) override { return OcaStatusNotImplemented; }
    OcaStatus GetEnabled(bool&) override { return OcaStatusNotImplemented; }
    OcaStatus SetEnabled(bool) override { return OcaStatusNotImplemented; }
    OcaStatus GetPorts(std::vector<OcaPort>&) override { return OcaStatusNotImplemented; }
    OcaStatus GetLabel(std::string&) override { return OcaStatusNotImplemented; }
    OcaStatus SetLabel(const std::string&) override { return OcaStatusNotImplemented; }
    OcaStatus GetOwner(OcaONo&) override { return OcaStatusNotImplemented; }
    OcaStatus GetLatency(float&) override { return OcaStatusNotImplemented; }
    OcaStatus GetGain(float&, float&, float&) override { return OcaStatusNotImplemented; }
    OcaStatus SetGain(float) override { return OcaStatusNotImplemented; }
};

// Takes no constructor arguments, unlike FakeGain: its identification is fixed, and the object
// number 0 plays no part in the test.
class FakeEventHandler : public IOcaEventHandler {
  public:
    // Both values come from the shared helper, so the test's expectation of 1.2.8 and version 1
    // checks that helper as well.
    FakeEventHandler()
        : IOcaEventHandler(OcaEventHandlerClassIdentification().ClassID,
                           OcaEventHandlerClassIdentification().ClassVersion) {}

    OcaONo GetObjectNumber() override { return 0; }
    OcaStatus GetLockable(bool&) override { return OcaStatusNotImplemented; }
    OcaStatus Lock() override { return OcaStatusNotImplemented; }
    OcaStatus Unlock() override { return OcaStatusNotImplemented; }
    OcaStatus GetRole(std::string&) override { return OcaStatusNotImplemented; }
    OcaStatus GetLabel(std::string&) override { return OcaStatusNotImplemented; }
    OcaStatus SetLabel(const std::string&) override { return OcaStatusNotImplemented; }
    OcaStatus GetOwner(OcaONo&) override { return OcaStatusNotImplemented; }
    void OnEvent(const OcaBlob&, std::weak_ptr<OcaEventData>) override {}
};

TEST(IOcaRootTest, KeepsTheClassIdentificationItWasConstructedWith) {
    // Four levels and version 3 differ from the handler's three levels and version 1, so a value
    // mixed up between the two objects would show.
    const OcaClassID classID{1, 1, 1, 5};
    std::shared_ptr<IOcaRoot> gain = std::make_shared<FakeGain>(classID, 3);
    std::shared_ptr<IOcaRoot> handler = std::make_shared<FakeEventHandler>();

    EXPECT_EQ(gain->GetClassID(), classID);
    EXPECT_EQ(gain->GetClassVersion(), 3u);
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into further macro arguments.
    EXPECT_EQ(handler->GetClassID(), (OcaClassID{1, 2, 8}));
    EXPECT_EQ(handler->GetClassVersion(), 1u);
}

}  // namespace
}  // namespace OCAModel
