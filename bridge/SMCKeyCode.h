// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane {

// A key or type name as the SMC carries it: the first character in the most
// significant byte. A short name is padded with blanks, as the SMC pads its own.
constexpr std::uint32_t smcCode(std::string_view fourChars) {
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto c =
            i < fourChars.size() ? static_cast<unsigned char>(fourChars[i]) : static_cast<unsigned char>(' ');
        code = (code << 8) | c;
    }
    return code;
}

// The four bytes of a code as characters, every byte kept (zeros too).
inline std::string smcKeyText(std::uint32_t code) {
    std::string text(4, ' ');
    for (std::size_t i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (8 * (3 - i))) & 0xFFu);
    return text;
}

}  // namespace kelvane
