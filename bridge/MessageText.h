// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvane {

// Text from outside (a file's line, a name, a path) made safe for a message on
// a terminal: control characters (C0, DEL, C1) and bytes that are not UTF-8
// become escapes such as \t, \0, \x1b or \u009b, so nothing reaches the
// terminal as a command and a NUL cannot end the message early.
std::string escapedForMessage(std::string_view text);

// The same, cut after `maxCharacters` characters of `text` (an escape counts as
// one) with "..." added, and put in double quotes.
std::string quotedExcerpt(std::string_view text, std::size_t maxCharacters = 80);

}  // namespace kelvane
