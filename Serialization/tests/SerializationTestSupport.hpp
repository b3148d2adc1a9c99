#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "IJSONObject.hpp"
#include "JSONSerializer.hpp"

namespace SerializationTests {

// One row of a serialisation table: how to make the object and the exact JSON text it gives.
struct SerializationCase {
    std::string name;
    std::function<std::shared_ptr<Common::IJSONObject>()> make;
    std::string expected;
};

inline void PrintTo(const SerializationCase& row, std::ostream* out) {
    *out << row.name;
}

inline std::string CaseName(const testing::TestParamInfo<SerializationCase>& info) {
    return info.param.name;
}

// The object's JSON text as a fresh serialiser writes it.
inline std::string SerializedText(Common::IJSONObject& object,
                                  Serialization::JSONSerializer::DeviceManagerSource source = {}) {
    Serialization::JSONSerializer serializer(std::move(source));
    object.Serialize(serializer);
    return serializer.GetJSON().dump();
}

}  // namespace SerializationTests
