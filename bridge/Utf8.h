// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvane {

// Length of the well-formed UTF-8 sequence at the start of `text` (its code point in
// `point`), or 0 when there is none: no overlong forms, surrogates or points past U+10FFFF.
std::size_t utf8SequenceLength(std::string_view text, char32_t& point);

// Whether all of `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

}  // namespace kelvane
