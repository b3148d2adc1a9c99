#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

// Golden output files: the exact bytes an output had when the file was written, kept whole and
// compared byte for byte. Outputs of several answers hold one answer a line, so that a change
// shows in git diff as the lines of the answers it touched.
//
// ZELTO_UPDATE_GOLDEN=1 writes the files from the current outputs instead of comparing them.
namespace GoldenFiles {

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

    // Compares `actual` with the file `name`, or writes it there when updating.
    void Full(const std::string& name, const std::string& actual) const {
        const auto path = dir_ / name;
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
        ADD_FAILURE() << "output " << name << " differs from " << path.string() << ": "
                      << FirstDifference(expected, actual)
                      << "\n  (ZELTO_UPDATE_GOLDEN=1 rewrites the file if the change is meant; "
                         "git diff then shows it)";
    }

  private:
    std::filesystem::path dir_;
};

}  // namespace GoldenFiles
