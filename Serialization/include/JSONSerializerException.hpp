#pragma once

#include <stdexcept>
#include <string>

namespace Serialization {

// Raised by the serialiser and the deserialiser; the code tells callers how to answer a request.
class JSONSerializerException : public std::runtime_error {
  public:
    // Applying JSON is not supported for this kind of object (records, devices, instances, events).
    static constexpr int kNotSupported = 0;
    // The device or the instance being written is not known to the device layer.
    static constexpr int kUnknownDevice = 1;
    // The object is not of the kind its visitor expects, an object it refers to has gone, or the
    // identifying keys of a JSON body do not match the object.
    static constexpr int kWrongKind = 2;
    // The object refused a value applied to it.
    static constexpr int kRefused = 3;

    JSONSerializerException(int code, const std::string& message)
        : std::runtime_error(message), code_(code) {}

    int GetCode() const noexcept { return code_; }

  private:
    int code_;
};

}  // namespace Serialization
