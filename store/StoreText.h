// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace kelvane::storetext {

// Removes white space and line breaks (Unicode) from both ends of UTF-8 text;
// the bytes in between are left exactly as they are.
std::string trimmed(std::string_view text);

// User-perceived characters (grapheme clusters) of UTF-8 text.
std::size_t characterCount(std::string_view text);
// The first `count` user-perceived characters.
std::string leadingCharacters(std::string_view text, std::size_t count);

// Natural order: case-insensitive, digit runs by value; texts equal under it
// are ordered by their bytes so that the order never depends on input order.
// One collator per thread; safe on any thread.
int naturalCompare(std::string_view a, std::string_view b);
// The same, always through the collator (naturalCompare orders plain ASCII keys itself).
int naturalCompareWithCollator(std::string_view a, std::string_view b);
inline bool naturalLess(std::string_view a, std::string_view b) { return naturalCompare(a, b) < 0; }
// The positions of `texts` in natural order (the order of naturalLess), computed
// once per text rather than once per comparison.
std::vector<std::size_t> naturalOrder(const std::vector<std::string_view>& texts);

// `v` with `precision` (0 to 3) decimals, as {fmt}'s "{:.Nf}" writes it (nearest, ties to
// even, a minus sign on negative values and zeros), appended to `out`; the digits of the
// usual readings without {fmt}'s general machinery.
void appendFixed(fmt::memory_buffer& out, double v, int precision);

// Replaces every occurrence of `from` by `to`.
std::string replacingAll(std::string text, std::string_view from, std::string_view to);

}  // namespace kelvane::storetext
