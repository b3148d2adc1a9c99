#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "IOcaDevice.hpp"

namespace OCAModel {
namespace {

// Callers that only know standard exceptions still see an unknown object as a failure, with a
// text to log: the default one, or the one the device gave.
TEST(IOcaDeviceTest, ObjectNotFoundIsARuntimeErrorWithItsText) {
    const auto caught = [](const IOcaDevice::ObjectNotFoundException& raised) -> std::string {
        try {
            throw raised;
        } catch (const std::runtime_error& error) {
            return error.what();
        }
    };
    EXPECT_NE(caught(IOcaDevice::ObjectNotFoundException()), "");
    EXPECT_EQ(caught(IOcaDevice::ObjectNotFoundException("no object 17")), "no object 17");
}

}  // namespace
}  // namespace OCAModel
