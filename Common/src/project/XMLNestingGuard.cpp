#include "project/XMLNestingGuard.hpp"

namespace Common {

namespace {

// Character classes of the property tree's XML reader.
bool isWhitespace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}
bool isNameCharacter(char c) {
    return c != '\0' && !isWhitespace(c) && c != '/' && c != '>' && c != '?';
}
bool isAttributeNameCharacter(char c) {
    return isNameCharacter(c) && c != '<' && c != '=' && c != '!';
}

class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    // The character at `offset` from the current position; the end reads as '\0', as it does for
    // the reader, which parses a zero-terminated copy.
    char at(std::size_t offset = 0) const {
        return position_ + offset < text_.size() ? text_[position_ + offset] : '\0';
    }
    bool startsWith(std::string_view prefix) const {
        return text_.substr(position_, prefix.size()) == prefix;
    }
    void advance(std::size_t count) { position_ += count; }
    void skipWhitespace() {
        while (isWhitespace(at())) ++position_;
    }
    template <typename Predicate>
    std::size_t skipWhile(Predicate predicate) {
        const std::size_t start = position_;
        while (predicate(at())) ++position_;
        return position_ - start;
    }
    // Moves past the next `terminator`; false when the text (or a '\0') ends first.
    bool skipPast(std::string_view terminator) {
        const std::size_t found = text_.find(terminator, position_);
        if (found == std::string_view::npos ||
            text_.substr(position_, found - position_).find('\0') != std::string_view::npos) {
            return false;
        }
        position_ = found + terminator.size();
        return true;
    }

    // After "<!DOCTYPE ": up to the next '>' outside square brackets, brackets counted.
    bool skipDoctype() {
        while (at() != '>') {
            if (at() == '\0') return false;
            if (at() == '[') {
                ++position_;
                for (std::size_t depth = 1; depth > 0; ++position_) {
                    if (at() == '\0') return false;
                    if (at() == '[') ++depth;
                    if (at() == ']') --depth;
                }
            } else {
                ++position_;
            }
        }
        ++position_;
        return true;
    }

    // After '<' and the element name: the attributes. True when the tag is well formed as far
    // as the reader checks it; `opens` tells whether it opens content (">") or is empty ("/>").
    // `attributes` receives the number of attributes.
    bool skipAttributes(bool& opens, std::size_t& attributes) {
        attributes = 0;
        skipWhitespace();
        while (isAttributeNameCharacter(at())) {
            ++attributes;
            skipWhile(isAttributeNameCharacter);
            skipWhitespace();
            if (at() != '=') return false;
            ++position_;
            skipWhitespace();
            const char quote = at();
            if (quote != '\'' && quote != '"') return false;
            ++position_;
            while (at() != quote) {
                if (at() == '\0') return false;
                ++position_;
            }
            ++position_;
            skipWhitespace();
        }
        if (at() == '>') {
            ++position_;
            opens = true;
            return true;
        }
        if (at() == '/' && at(1) == '>') {
            position_ += 2;
            opens = false;
            return true;
        }
        return false;
    }

  private:
    std::string_view text_;
    std::size_t position_ = 0;
};

}  // namespace

XmlBounds xmlWithinBounds(std::string_view document, std::size_t maxDepth, std::size_t maxNodes) {
    Scanner scan(document);
    if (scan.startsWith("\xEF\xBB\xBF")) scan.advance(3);
    std::size_t depth = 0;
    std::size_t nodes = 0;
    // Counts `count` more nodes; false once there are more than allowed.
    const auto add = [&nodes, maxNodes](std::size_t count) {
        nodes += count;
        return nodes <= maxNodes;
    };
    for (;;) {
        if (depth == 0) {
            scan.skipWhitespace();
            // The end, or text outside the root: an error.
            if (scan.at() != '<') return XmlBounds::Within;
        } else {
            // Character data up to the next markup.
            scan.skipWhile([](char c) { return c != '<' && c != '\0'; });
            if (scan.at() == '\0') return XmlBounds::Within;
        }
        if (depth > 0 && scan.at(1) == '/') {
            scan.advance(2);
            scan.skipWhile(isNameCharacter);
            scan.skipWhitespace();
            if (scan.at() != '>') return XmlBounds::Within;
            scan.advance(1);
            --depth;
            continue;
        }
        scan.advance(1);
        bool complete = true;
        if (scan.at() == '?') {
            scan.advance(1);
            complete = scan.skipPast("?>");
        } else if (scan.startsWith("!--")) {
            scan.advance(3);
            complete = scan.skipPast("-->");
        } else if (scan.startsWith("![CDATA[")) {
            scan.advance(8);
            complete = scan.skipPast("]]>");
        } else if (scan.startsWith("!DOCTYPE") && isWhitespace(scan.at(8))) {
            scan.advance(9);
            complete = scan.skipDoctype();
        } else if (scan.at() == '!') {
            scan.advance(1);
            complete = scan.skipPast(">");
        } else {
            if (scan.skipWhile(isNameCharacter) == 0) return XmlBounds::Within;
            bool opens = false;
            std::size_t attributes = 0;
            if (!scan.skipAttributes(opens, attributes)) return XmlBounds::Within;
            // An empty element is a level of the tree as well, it just opens nothing below.
            if (depth + 1 > maxDepth) return XmlBounds::TooDeep;
            if (!add(1 + attributes)) return XmlBounds::TooManyNodes;
            if (opens) ++depth;
            continue;
        }
        if (!complete) return XmlBounds::Within;
        if (!add(1)) return XmlBounds::TooManyNodes;
    }
}

bool xmlNestingWithin(std::string_view document, std::size_t maxDepth) {
    return xmlWithinBounds(document, maxDepth, static_cast<std::size_t>(-1)) != XmlBounds::TooDeep;
}

}  // namespace Common
