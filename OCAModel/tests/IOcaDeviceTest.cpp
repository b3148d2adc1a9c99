#include <gtest/gtest.h>

#include <exception>
#include <map>
#include <memory>
#include <stdexcept>

#include "IOcaDevice.hpp"

namespace OCAModel {
namespace {

// A device that knows no objects.
class EmptyDevice : public IOcaDevice {
  public:
    std::weak_ptr<IOcaRoot> GetObject(OcaObjectIdentification) override {
        throw ObjectNotFoundException();
    }
};

// Callers that only know standard exceptions still see the failure, with a text to log.
TEST(IOcaDeviceTest, UnknownObjectIsCaughtAsObjectNotFoundAndAsStandardException) {
    EmptyDevice device;
    IOcaDevice& asDevice = device;

    EXPECT_THROW(asDevice.GetObject(OcaSubscriptionManagerIdentification()),
                 IOcaDevice::ObjectNotFoundException);
    try {
        asDevice.GetObject(OcaSubscriptionManagerIdentification());
        FAIL() << "GetObject did not throw";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()), "");
    }
    EXPECT_STREQ(IOcaDevice::ObjectNotFoundException("no object 17").what(), "no object 17");
}

}  // namespace
}  // namespace OCAModel
