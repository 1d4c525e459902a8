// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane {

// Artwork compiled into the resource library.
inline constexpr const char* menuBarIconPath = ":/kelvane/icons/MenuBarIcon.svg";
inline constexpr const char* aboutIconPath = ":/kelvane/icons/AboutIcon.svg";

struct EmbeddedFontFamilies {
    QString rounded;        // Quicksand (its bold face): the rounded design
    QString roundedMedium;  // Quicksand Medium: the rounded design at semibold and lighter
    QString monospaced;     // JetBrains Mono
    QString symbols;        // Material Icons, see symbolGlyph()
};

// Registers the bundled fonts once and returns their family names. Needs a QGuiApplication;
// call on the main thread. A font that fails to load leaves its family empty (the default font serves).
const EmbeddedFontFamilies& embeddedFontFamilies();

// Symbol names as the panel and tray use them, each mapped to a glyph of the symbols font.
const std::vector<std::pair<std::string_view, char32_t>>& symbolTable();
std::optional<char32_t> symbolCodepoint(std::string_view symbolName);
// The glyph as text for the symbols font; empty for an unknown name.
QString symbolGlyph(std::string_view symbolName);

}  // namespace kelvane
