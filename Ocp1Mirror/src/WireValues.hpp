/*
 * Chooses, at compile time, the Reader or Writer call that matches a C++ type, so that generic
 * code can move a value without knowing its encoding. The type must match exactly, and one without
 * a branch does not compile. The two directions differ: readValue also takes lists of strings,
 * booleans and floats, which writeValue does not.
 */
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "Ocp1/Wire.hpp"

namespace Ocp1Mirror {

// A value of the C++ type that stands for an OCA base type, read from or written to the wire.
template <class T>
T readValue(Ocp1::Reader& r) {
    if constexpr (std::is_same_v<T, bool>) {
        return r.boolean();
    } else if constexpr (std::is_same_v<T, float>) {
        return r.f32();
    } else if constexpr (std::is_same_v<T, std::string>) {
        return r.string();
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        return r.u8();
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        return r.u16();
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return r.u32();
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return r.u64();
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return r.i32();
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        return r.list([](Ocp1::Reader& in) { return in.string(); });
    } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
        // A 16-bit count comes first, then that many booleans: a count of 3 yields three elements,
        // a count of 0 an empty vector.
        const std::uint16_t n = r.u16();
        std::vector<bool> values;
        for (std::uint16_t i = 0; i < n; ++i) values.push_back(r.boolean());
        return values;
    } else {
        // Depends on T, so it fails only when the template is used with a type that no branch
        // handles, instead of reading that type as floats.
        static_assert(std::is_same_v<T, std::vector<float>>);
        return r.list([](Ocp1::Reader& in) { return in.f32(); });
    }
}

template <class T>
void writeValue(Ocp1::Writer& w, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        w.boolean(value);
    } else if constexpr (std::is_same_v<T, float>) {
        w.f32(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        w.string(value);
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        w.u8(value);
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        w.u16(value);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        w.u32(value);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        w.u64(value);
    } else {
        // Stops a list or another unhandled type from being written as a signed integer.
        static_assert(std::is_same_v<T, std::int32_t>);
        w.i32(value);
    }
}

}  // namespace Ocp1Mirror
