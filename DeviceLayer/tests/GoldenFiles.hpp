#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

// Golden output files: the exact bytes an output had when the file was written, compared byte for
// byte. Small outputs are kept whole ("<name>"); large ones as their length and 64-bit FNV-1a hash
// ("<name>.fnv").
//
// ZELTO_UPDATE_GOLDEN=1 writes the files from the current outputs instead of comparing them.
// ZELTO_GOLDEN_DUMP=<dir> also writes every output whole to <dir>, so that the outputs of two
// builds can be compared with diff when only a hash is kept.
namespace GoldenFiles {

// 64-bit FNV-1a of the bytes.
inline std::uint64_t Fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The hash file's text: the length and the hash in 16 lower-case hex digits.
inline std::string HashText(std::string_view bytes) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a64(bytes)));
    return "length " + std::to_string(bytes.size()) + "\nfnv1a64 " + hex + "\n";
}

// Printable text around an offset: bytes outside printable ASCII as \xNN.
inline std::string Excerpt(std::string_view bytes, std::size_t offset) {
    const std::size_t begin = offset < 60 ? 0 : offset - 60;
    const std::size_t end = std::min(bytes.size(), offset + 60);
    std::string text;
    for (std::size_t i = begin; i < end; ++i) {
        if (i == offset) text += "\u2192";  // marks the first differing byte
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x20 && byte < 0x7f) {
            text += static_cast<char>(byte);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        }
    }
    if (offset >= bytes.size()) text += "\u2192<end>";
    return text;
}

// Where two byte strings first differ, with some context of both; empty when they are equal.
inline std::string FirstDifference(std::string_view expected, std::string_view actual) {
    if (expected == actual) return {};
    const auto mismatch =
        std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    const auto offset = static_cast<std::size_t>(mismatch.first - expected.begin());
    std::ostringstream out;
    out << "first difference at byte offset " << offset << " (expected " << expected.size()
        << " bytes, got " << actual.size() << ")\n  expected: " << Excerpt(expected, offset)
        << "\n  actual:   " << Excerpt(actual, offset);
    return out.str();
}

class Store {
  public:
    explicit Store(std::filesystem::path dir) : dir_(std::move(dir)) {}

    static bool Updating() {
        const char* update = std::getenv("ZELTO_UPDATE_GOLDEN");
        return update && std::string_view(update) == "1";
    }

    // The output kept whole.
    void Full(const std::string& name, const std::string& actual) const {
        Dump(name, actual);
        Check(name, actual, "");
    }

    // The output kept as length and hash.
    void Hashed(const std::string& name, const std::string& actual) const {
        Dump(name, actual);
        Check(name + ".fnv", HashText(actual), name);
    }

  private:
    void Dump(const std::string& name, const std::string& actual) const {
        const char* dump = std::getenv("ZELTO_GOLDEN_DUMP");
        if (!dump || !*dump) return;
        std::filesystem::create_directories(dump);
        std::ofstream(std::filesystem::path(dump) / name, std::ios::binary) << actual;
    }

    // `hashOf` names the output when `actual` is its hash text.
    void Check(const std::string& file, const std::string& actual,
               const std::string& hashOf) const {
        const auto path = dir_ / file;
        if (Updating()) {
            std::filesystem::create_directories(dir_);
            std::ofstream(path, std::ios::binary) << actual;
            std::cout << "[ golden   ] wrote " << path.string() << " (" << actual.size()
                      << " bytes)\n";
            return;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            ADD_FAILURE() << "golden file " << path.string()
                          << " is missing; write it with ZELTO_UPDATE_GOLDEN=1";
            return;
        }
        const std::string expected{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
        if (expected == actual) return;
        if (hashOf.empty()) {
            ADD_FAILURE() << "output " << file << " differs from " << path.string() << ": "
                          << FirstDifference(expected, actual)
                          << "\n  (ZELTO_UPDATE_GOLDEN=1 rewrites the file if the change is "
                             "meant; git diff then shows it)";
        } else {
            ADD_FAILURE() << "output " << hashOf << " differs from its length and hash in "
                          << path.string() << "\n  expected:\n"
                          << expected << "  actual:\n"
                          << actual
                          << "  To see the bytes: run this test with ZELTO_GOLDEN_DUMP=/tmp/old "
                             "on the commit before the change and with ZELTO_GOLDEN_DUMP=/tmp/new"
                             " on this one, then diff /tmp/old/"
                          << hashOf << " /tmp/new/" << hashOf
                          << "; ZELTO_UPDATE_GOLDEN=1 rewrites the hash if the change is meant.";
        }
    }

    std::filesystem::path dir_;
};

}  // namespace GoldenFiles
