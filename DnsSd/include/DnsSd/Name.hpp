#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace DnsSd {

// A domain name as its labels, the root label left out: "_oca._tcp.local." is
// {"_oca", "_tcp", "local"}. Labels are bytes and may hold dots (service instance names do).
// Names compare without regard to ASCII case, as DNS names do.
class Name {
  public:
    static constexpr std::size_t kMaxLabelLength = 63;
    // Length of the name on the wire, length bytes and the root's zero byte included.
    static constexpr std::size_t kMaxWireLength = 255;

    Name() = default;
    explicit Name(std::vector<std::string> labels) : labels_(std::move(labels)) {}

    // Splits a dotted name ("zelto-amp-1.local." or "zelto-amp-1.local") at every dot; empty
    // labels are dropped. For names whose labels hold dots, build the labels instead.
    static Name fromDotted(std::string_view dotted);

    const std::vector<std::string>& labels() const { return labels_; }
    bool empty() const { return labels_.empty(); }

    // This name with the labels of `suffix` appended ("dev1" + "_oca._tcp.local.").
    Name operator+(const Name& suffix) const;
    // True when the name ends with all the labels of `suffix`.
    bool endsWith(const Name& suffix) const;

    // Length on the wire, uncompressed.
    std::size_t wireLength() const;
    // Empty when the name can be written: no label empty or over 63 bytes, at most 255 bytes.
    std::string validate() const;

    // Dotted form with a trailing dot; dots and backslashes inside labels escaped with '\'.
    std::string toString() const;

    friend bool operator==(const Name& a, const Name& b);

  private:
    std::vector<std::string> labels_;
};

// ASCII case-insensitive comparison of two labels.
bool sameLabel(std::string_view a, std::string_view b);

}  // namespace DnsSd
