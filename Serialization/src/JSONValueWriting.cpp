#include "JSONValueWriting.hpp"

#include <cstdint>
#include <string>

namespace Serialization {

namespace {

// The held value converted to JSON if it is one of `Types`; false when it is none of them.
template <typename... Types>
bool ConvertHeld(const OCAModel::OcaDynamicValue& value, nlohmann::json& json) {
    return ([&] {
        if (const Types* held = boost::any_cast<Types>(&value)) {
            if constexpr (std::is_same_v<Types, bool> || std::is_same_v<Types, std::string>) {
                json = *held;
            } else {
                json = NumberJSON(*held);
            }
            return true;
        }
        return false;
    }() || ...);
}

}  // namespace

nlohmann::json FloatsJSON(const std::vector<float>& values) {
    nlohmann::json array = nlohmann::json::array();
    for (float value : values) {
        array.push_back(NumberJSON(value));
    }
    return array;
}

nlohmann::json DynamicValueJSON(const OCAModel::OcaDynamicValue& value) {
    nlohmann::json json;
    if (value.empty()) {
        return json;
    }
    // long long and unsigned long long are 64-bit integers as well, though on some platforms not
    // the types behind std::int64_t and std::uint64_t.
    ConvertHeld<bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t, long long,
                std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, unsigned long long,
                float, double, std::string>(value, json);
    return json;
}

nlohmann::json NestedJSON(Common::IJSONSerializer& serializer, Common::IJSONObject& record) {
    std::shared_ptr<Common::IJSONSerializer> nested = serializer.CreateSerializer();
    record.Serialize(*nested);
    return nested->TakeJSON();
}

}  // namespace Serialization
