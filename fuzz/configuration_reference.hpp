// What a store and a recall of the configuration store make of a document, written from the
// store's documentation (ConfigurationXml.hpp) rather than from its code, for the fuzz targets to
// compare against: nothing is left out, and the only changes are these. Every scalar becomes a
// text (a text stays as it is; numbers, booleans and null become their compact JSON text), at any
// depth; arrays and objects stay what they are. Each section becomes the array of its elements,
// a section that is an object the array of its member values, and a section that is a scalar its
// text. A document without sections (null, nothing written yet, or an empty object) stores
// nothing, and recalled into an empty store leaves it null.
#pragma once

#include <nlohmann/json.hpp>

namespace fuzz {

inline nlohmann::json recalledValue(const nlohmann::json& value) {
    if (value.is_array()) {
        nlohmann::json converted = nlohmann::json::array();
        for (const auto& element : value) converted.push_back(recalledValue(element));
        return converted;
    }
    if (value.is_object()) {
        nlohmann::json converted = nlohmann::json::object();
        for (const auto& [name, member] : value.items()) converted[name] = recalledValue(member);
        return converted;
    }
    return value.is_string() ? value : nlohmann::json(value.dump());
}

// `document` is an object or null (the store refuses to store anything else); the result is what
// a recall of its stored form gives an empty store.
inline nlohmann::json recalledDocument(const nlohmann::json& document) {
    if (document.empty()) return nullptr;
    nlohmann::json converted = nlohmann::json::object();
    for (const auto& [name, section] : document.items()) {
        if (section.is_object()) {
            nlohmann::json elements = nlohmann::json::array();
            for (const auto& value : section) elements.push_back(recalledValue(value));
            converted[name] = std::move(elements);
        } else {
            converted[name] = recalledValue(section);
        }
    }
    return converted;
}

}  // namespace fuzz
