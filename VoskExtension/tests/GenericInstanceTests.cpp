/*
 * Checks GenericInstance alone, without device layer or network. A stored block brings the
 * identifier back only into an instance of the same type, and the state follows the callback given
 * to BindRemote, as read after an Update().
 */
#include <gtest/gtest.h>

#include "GenericInstance.hpp"
#include "system/IExtension.hpp"

namespace VoskExtension {
namespace {

TEST(GenericInstance, StoresItsIdentityAndRecallsOnlyItsOwnBlocks) {
    GenericInstance stored("AES70: Mystery 1");
    stored.BindRemote(nullptr, "SER-X", [] { return false; });
    GenericInstance recalled("AES70: Mystery 1");
    recalled.Recall(stored.Store());
    EXPECT_EQ(recalled.GetDeviceIdentifier(), "SER-X");
    EXPECT_TRUE(recalled.Matches(stored));
    EXPECT_FALSE(GenericInstance("AES70: Other").Matches(stored));

    // Each text is wrong in one respect, from not being JSON or not an object to a version given
    // as text. The identifier must survive every refusal, so a failed Recall may not leave a
    // partial change.
    for (
        const char* bad :
        {"not json", "[]",
         R"({"format":"VOSK_INSTANCE_JSON","version":1,"type":"AES70: Mystery 1","identifier":"a"})",
         R"({"format":"VOSK_AES70_DEVICE_JSON","version":2,"type":"AES70: Mystery 1","identifier":"a"})",
         R"({"format":"VOSK_AES70_DEVICE_JSON","version":1,"type":"AES70: Other","identifier":"a"})",
         R"({"format":"VOSK_AES70_DEVICE_JSON","version":1,"type":"AES70: Mystery 1"})",
         R"({"format":"VOSK_AES70_DEVICE_JSON","version":"1","type":"AES70: Mystery 1","identifier":"a"})"}) {
        EXPECT_THROW(recalled.Recall(Common::bytesFromText(bad)), Common::ExtensionException)
            << bad;
        EXPECT_EQ(recalled.GetDeviceIdentifier(), "SER-X") << bad;
    }
}

TEST(GenericInstance, UnboundItIsVirtualWithoutObjectsAndBoundItFollowsTheConnection) {
    GenericInstance instance("AES70: Mystery 1");
    instance.Update();
    EXPECT_EQ(instance.GetInstanceState(), Common::InstanceState::Virtual);
    EXPECT_THROW(instance.GetObject(OCAModel::OcaObjectIdentification(100, {})),
                 OCAModel::IOcaDevice::ObjectNotFoundException);
    bool connected = true;
    // The callback captures the variable by reference, so changing it later is noticed at the next
    // Update() without binding again.
    instance.BindRemote(nullptr, "SER-X", [&] { return connected; });
    instance.Update();
    EXPECT_EQ(instance.GetInstanceState(), Common::InstanceState::Ready);
    connected = false;
    instance.Update();
    EXPECT_EQ(instance.GetInstanceState(), Common::InstanceState::Offline);
}

}  // namespace
}  // namespace VoskExtension
