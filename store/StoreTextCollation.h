// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The text helpers that need Qt's locale and ICU (besides characterCount,
// leadingCharacters and naturalCompareWithCollator in StoreText.h).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::storetext {

// Whether the locale collates A-Z as the root collation does (C and English).
bool plainKeysFollowRootOrder();
// The positions of `texts` in the collator's natural order, equal texts by their bytes.
std::vector<std::size_t> collatedOrder(const std::vector<std::string_view>& texts);
// The text as Qt keeps it: invalid UTF-8 replaced, a leading byte order mark dropped.
std::string validUtf8(const std::string& text);

}  // namespace kelvane::storetext
