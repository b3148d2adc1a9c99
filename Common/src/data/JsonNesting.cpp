#include "data/JsonNesting.hpp"

#include <string>
#include <vector>

namespace Common {

bool jsonNestingWithin(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > maxDepth) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The content of the string whose opening quote is at `text[start]`, escapes resolved as the JSON
// parser resolves them; `end` becomes the index after its closing quote (or the size of `text`
// when it has none). Only the ASCII characters matter to the nesting: "\u" escapes of other
// characters become a plain placeholder.
std::string stringContent(std::string_view text, std::size_t start, std::size_t& end) {
    std::string content;
    std::size_t i = start + 1;
    while (i < text.size() && text[i] != '"') {
        if (text[i] != '\\') {
            content += text[i++];
            continue;
        }
        if (++i >= text.size()) break;
        const char escaped = text[i++];
        switch (escaped) {
            case 'b':
                content += '\b';
                break;
            case 'f':
                content += '\f';
                break;
            case 'n':
                content += '\n';
                break;
            case 'r':
                content += '\r';
                break;
            case 't':
                content += '\t';
                break;
            case 'u': {
                int code = 0;
                std::size_t digits = 0;
                for (; digits < 4 && i < text.size() && hexValue(text[i]) >= 0; ++digits, ++i) {
                    code = code * 16 + hexValue(text[i]);
                }
                content += digits == 4 && code < 0x80 ? static_cast<char>(code) : '?';
                break;
            }
            default:
                content += escaped;
                break;
        }
    }
    end = i < text.size() ? i + 1 : i;
    return content;
}

// Whether `text` starts with an array or an object, as the JSON parser reads it.
bool startsJsonText(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const auto first = text.find_first_not_of(" \t\n\r");
    return first != std::string_view::npos && (text[first] == '[' || text[first] == '{');
}

}  // namespace

bool jsonNestingWithinHeldTexts(std::string_view data, std::size_t maxDepth) {
    if (!jsonNestingWithin(data, maxDepth)) return false;
    // Held texts still to scan; each is shorter than the string that held it.
    std::vector<std::string> pending;
    const auto collectHeldTexts = [&pending](std::string_view text) {
        for (std::size_t i = 0; i < text.size();) {
            // Outside strings a quote opens one; the scan goes on after its closing quote.
            if (text[i] != '"') {
                ++i;
                continue;
            }
            std::size_t end = 0;
            std::string content = stringContent(text, i, end);
            if (startsJsonText(content)) pending.push_back(std::move(content));
            i = end;
        }
    };
    collectHeldTexts(data);
    while (!pending.empty()) {
        const std::string text = std::move(pending.back());
        pending.pop_back();
        if (!jsonNestingWithin(text, maxDepth)) return false;
        collectHeldTexts(text);
    }
    return true;
}

}  // namespace Common
