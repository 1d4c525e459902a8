#include "bridge/MessageText.h"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <limits>

namespace kelvane {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, 0 if there is none.
std::size_t utf8Length(std::string_view s, char32_t& point) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t n = 0;
    if (b0 < 0x80) {
        point = b0;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        point = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        point = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        point = b0 & 0x07u;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0u) != 0x80u) return 0;
        point = (point << 6) | (b & 0x3Fu);
    }
    // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
    constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < minimum[n] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return 0;
    return n;
}

// Appends the first `maxCharacters` characters of `text`; true when all of it fitted.
bool appendEscaped(std::string& out, std::string_view text, std::size_t maxCharacters) {
    std::size_t characters = 0;
    while (!text.empty()) {
        if (characters == maxCharacters) return false;
        ++characters;
        char32_t point = 0;
        const std::size_t n = utf8Length(text, point);
        if (n == 0) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(text[0]));
            text.remove_prefix(1);
            continue;
        }
        switch (point) {
        case U'\0': out += "\\0"; break;
        case U'\t': out += "\\t"; break;
        case U'\n': out += "\\n"; break;
        case U'\r': out += "\\r"; break;
        case U'\\': out += "\\\\"; break;
        default:
            if (point < 0x20 || point == 0x7F) {
                fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(point));
            } else if (point >= 0x80 && point <= 0x9F) {
                fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(point));
            } else {
                out.append(text.substr(0, n));
            }
        }
        text.remove_prefix(n);
    }
    return true;
}

}  // namespace

std::string escapedForMessage(std::string_view text) {
    std::string out;
    appendEscaped(out, text, std::numeric_limits<std::size_t>::max());
    return out;
}

std::string quotedExcerpt(std::string_view text, std::size_t maxCharacters) {
    std::string out = "\"";
    const bool whole = appendEscaped(out, text, maxCharacters);
    out += whole ? "\"" : "\"...";
    return out;
}

}  // namespace kelvane
