// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/PlatformTexts.h"

namespace kelvane {

// Defined per system (NativeMacSupportLinux.cpp on Linux).
bool usesLinuxTexts();

const std::array<PlatformTextRow, 15>& platformTextTable() {
    using T = PlatformText;
    static constexpr std::array<PlatformTextRow, 15> table{{
        {T::readingKeys, "Reading AppleSMC keys\u2026", "Reading sensors\u2026"},
        {T::loadedReadings, "Loaded {} HWMonitorSMC2-compatible keys", "Loaded {} sensor readings"},
        {T::noRealValue, "AppleSMC connected, but no compatible sensor key returned a real value",
         "Sensors found, but none returned a real value"},
        {T::nativeFallback, "AppleSMC unavailable; showing native macOS telemetry",
         "No hardware sensors found; showing this system's own readings. Load the sensor drivers "
         "(for example with sensors-detect) to see temperatures, fans and voltages."},
        {T::noSensorFound, "",
         "No sensors found. Load the sensor drivers (for example with sensors-detect), then refresh."},
        {T::noSensorShort, "AppleSMC unavailable",
         "No sensors found. Load the sensor drivers (for example with sensors-detect), then refresh."},
        {T::thermalStateName, "macOS Thermal State", "Thermal State"},
        {T::rowAddToolTip, "Double-click to add this key to the macOS menu bar",
         "Double-click to show this reading in the tray"},
        {T::rowRemoveToolTip, "Double-click to remove this key from the menu bar",
         "Double-click to remove this reading from the tray"},
        {T::rowPinnedBadge, "Showing this key in the menu bar", "Showing this reading in the tray"},
        {T::loginToolTip, "Enable or disable Kelvane as a macOS login item.",
         "Start Kelvane at login, or stop doing so."},
        {T::aboutTagline,
         "Menu bar sensor reader for Hackintosh, AMD SMCAMDProcessor, Intel Macs and Apple Silicon Macs.",
         "Tray sensor reader for the hwmon sensors (through libsensors), batteries and this system's own readings."},
        {T::loadingText, "Scanning SMC sensors\u2026", "Scanning sensors\u2026"},
        {T::emptyHint, "The app filters empty keys and shows only sensors that return a real value.",
         "Kelvane leaves out sensors without a real value. If you expected some, load the sensor drivers "
         "(for example with sensors-detect)."},
        {T::memorySubtitle, "Memory sensors exposed by SMC", "Memory module and controller sensors"},
    }};
    return table;
}

std::string_view platformText(PlatformText id, bool withoutTray) {
    // No tray shows the item: what a pin does shows in the window's title.
    if (withoutTray && usesLinuxTexts()) {
        if (id == PlatformText::rowAddToolTip) return "Double-click to show this reading in the window's title";
        if (id == PlatformText::rowRemoveToolTip) return "Double-click to remove this reading from the window's title";
        if (id == PlatformText::rowPinnedBadge) return "Showing this reading in the window's title";
    }
    for (const auto& row : platformTextTable()) {
        if (row.id == id) return usesLinuxTexts() ? row.linuxText : row.macText;
    }
    return {};
}

}  // namespace kelvane
