/*
 * Chooses at compile time how a C++ type travels on the wire: readValue picks the Reader call for
 * T, and writeValue picks the Writer call for the type of its argument. The two branch chains must
 * stay in step, because a value has to be read back with the width it was written in. A type that
 * matches no scalar or string branch is taken as a list, whose items go back through the same
 * function, so nested lists need no code of their own.
 */
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "Ocp1/Wire.hpp"

namespace Ocp1 {

// A value of the C++ type that stands for an OCA base type (or a list of one), read from or
// written to the wire.
template <class T>
T readValue(Reader& r) {
    if constexpr (std::is_same_v<T, bool>) {
        return r.boolean();
    } else if constexpr (std::is_same_v<T, float>) {
        return r.f32();
    } else if constexpr (std::is_same_v<T, double>) {
        return r.f64();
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
    } else if constexpr (std::is_same_v<T, std::int8_t>) {
        return r.i8();
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
        return r.i16();
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return r.i32();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return r.i64();
    } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
        // Same wire form as the other lists, a uint16 count and then the items, here one byte
        // each: 00 02 01 00 gives {true, false}.
        const std::uint16_t n = r.u16();
        std::vector<bool> values;
        for (std::uint16_t i = 0; i < n; ++i) values.push_back(r.boolean());
        return values;
    } else {
        // T must be a vector with an item type handled here; an enum has no value_type and does
        // not compile. For a vector of uint16, 00 02 00 01 00 05 gives {1, 5}.
        return r.list([](Reader& in) { return readValue<typename T::value_type>(in); });
    }
}

// T is deduced from the argument, so the argument's type sets the width: a plain 5 goes out as an
// int, while writeValue<std::uint8_t>(w, 5) writes one byte. A string literal deduces a char array
// and does not compile; pass a std::string.
template <class T>
void writeValue(Writer& w, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        w.boolean(value);
    } else if constexpr (std::is_same_v<T, float>) {
        w.f32(value);
    } else if constexpr (std::is_same_v<T, double>) {
        w.f64(value);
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
    } else if constexpr (std::is_same_v<T, std::int8_t>) {
        w.i8(value);
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
        w.i16(value);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        w.i32(value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        w.i64(value);
    } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
        w.list(value, [](Writer& out, bool item) { out.boolean(item); });
    } else {
        // Items recurse with their own deduced type. A vector of uint8 therefore gives the same
        // bytes as Writer::blob.
        w.list(value, [](Writer& out, const auto& item) { writeValue(out, item); });
    }
}

}  // namespace Ocp1
