/*
 * Builds, compares, checks and prints domain names held as a list of labels without the root.
 * Comparisons go label by label and ignore the case of ASCII letters. Construction does not check
 * lengths here; validate() does, and the encoder calls it before writing a name.
 */
#include "DnsSd/Name.hpp"

#include <algorithm>

namespace DnsSd {

namespace {

// Bytes outside A to Z stay as they are, so accented letters in UTF-8 are compared exactly.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool sameLabel(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

Name Name::fromDotted(std::string_view dotted) {
    std::vector<std::string> labels;
    std::size_t start = 0;
    while (start <= dotted.size()) {
        const auto dot = dotted.find('.', start);
        const auto end = dot == std::string_view::npos ? dotted.size() : dot;
        // Empty pieces are dropped, so "a..b." gives the labels "a" and "b". Every dot separates
        // here, even after a backslash.
        if (end > start) labels.emplace_back(dotted.substr(start, end - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return Name(std::move(labels));
}

Name Name::operator+(const Name& suffix) const {
    auto labels = labels_;
    labels.insert(labels.end(), suffix.labels_.begin(), suffix.labels_.end());
    return Name(std::move(labels));
}

bool Name::endsWith(const Name& suffix) const {
    if (suffix.labels_.size() > labels_.size()) return false;
    // Cannot wrap, as a longer suffix has already returned false.
    const auto offset = labels_.size() - suffix.labels_.size();
    for (std::size_t i = 0; i < suffix.labels_.size(); ++i) {
        if (!sameLabel(labels_[offset + i], suffix.labels_[i])) return false;
    }
    return true;
}

std::size_t Name::wireLength() const {
    // One byte for the final zero, and one length byte per label: "_http._tcp.local" takes 1 + 6 +
    // 5 + 6 = 18.
    std::size_t length = 1;
    for (const auto& label : labels_) length += 1 + label.size();
    return length;
}

std::string Name::validate() const {
    for (const auto& label : labels_) {
        // An empty label would be written as a zero byte and end the name early.
        if (label.empty()) return "empty label in name";
        if (label.size() > kMaxLabelLength) {
            return "label of " + std::to_string(label.size()) + " bytes (at most 63)";
        }
    }
    if (wireLength() > kMaxWireLength) {
        return "name of " + std::to_string(wireLength()) + " bytes (at most 255)";
    }
    return {};
}

std::string Name::toString() const {
    if (labels_.empty()) return ".";
    std::string text;
    for (const auto& label : labels_) {
        for (char c : label) {
            // Escaping keeps a dot inside a label apart from the separators: the single label
            // "a.b" prints as "a\.b.".
            if (c == '.' || c == '\\') text += '\\';
            text += c;
        }
        text += '.';
    }
    return text;
}

bool operator==(const Name& a, const Name& b) {
    return a.labels_.size() == b.labels_.size() &&
           std::equal(a.labels_.begin(), a.labels_.end(), b.labels_.begin(), sameLabel);
}

}  // namespace DnsSd
