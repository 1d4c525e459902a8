// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/MessageText.h"

#include "bridge/Utf8.h"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <limits>

namespace kelvane {

namespace {

// Appends the first `maxCharacters` characters of `text`; true when all of it fitted.
bool appendEscaped(std::string& out, std::string_view text, std::size_t maxCharacters) {
    std::size_t characters = 0;
    while (!text.empty()) {
        if (characters == maxCharacters) return false;
        ++characters;
        char32_t point = 0;
        const std::size_t n = utf8SequenceLength(text, point);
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
