// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/Utf8.h"

namespace kelvane {

// Decodes one sequence: the first byte gives the length and the top bits of the point, and each
// further byte adds six bits. isValidUtf8 steps through a text by these lengths until one is 0. On
// a 0, `point` may hold a half-built value.
std::size_t utf8SequenceLength(std::string_view text, char32_t& point) {
    if (text.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(text[0]);
    std::size_t n = 0;
    if (b0 < 0x80) {
        point = b0;
        return 1;
    }
    // C0 and C1 are left out because they could only begin overlong forms.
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
    if (text.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0u) != 0x80u) return 0;
        // E2 82 AC goes from 0x2 over 0x82 to 0x20AC.
        point = (point << 6) | (b & 0x3Fu);
    }
    // Indexed by length: E0 80 80 gives 0, below 0x800, and is refused.
    constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < minimum[n] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return 0;
    return n;
}

bool isValidUtf8(std::string_view text) {
    while (!text.empty()) {
        char32_t point = 0;
        const std::size_t n = utf8SequenceLength(text, point);
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

}  // namespace kelvane
