// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kelvane {

// Texts a user sees that name a macOS facility. Each has its macOS original
// and what Linux has in its place; a build shows its own system's column.
enum class PlatformText {
    readingKeys,       // status while a full refresh runs
    loadedReadings,    // "{}": the number of readings
    noRealValue,       // hardware answered, nothing displayable
    nativeFallback,    // only the operating system's own readings
    noSensorFound,     // nothing at all; empty: the SMC's own status text
    noSensorShort,     // the same when the SMC gave no text
    thermalStateName,  // the NTHR reading's name
    rowAddToolTip,
    rowRemoveToolTip,
    rowPinnedBadge,
    loginToolTip,
    aboutTagline,
    loadingText,
    emptyHint,
    memorySubtitle,  // the RAM section
};

struct PlatformTextRow {
    PlatformText id;
    std::string_view macText;
    std::string_view linuxText;
};

const std::array<PlatformTextRow, 15>& platformTextTable();

// This build's text. `withoutTray`: no tray shows the item (the panel is a window), so the texts
// about pinning name the window's title, where the pinned readings then show.
std::string_view platformText(PlatformText id, bool withoutTray = false);

}  // namespace kelvane
