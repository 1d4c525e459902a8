/*
 * Derives the texts and background colours of a row from a reading and its pinned state, without
 * keeping any state. The texts come from chains of replacements, each working on the result of the
 * one before.
 */
#include "SensorRowText.h"

#include "store/PlatformTexts.h"

#include <fmt/format.h>

#include "store/NativeMacSupport.h"
#include "store/StoreText.h"

namespace kelvane {

using storetext::replacingAll;
using storetext::trimmed;

// The key stands in before the replacements, so they apply to it too. "Intel CPU Total" becomes
// "CPU ", and the last trim drops the space left behind.
std::string rowName(const SMCReading& reading) {
    std::string name = trimmed(reading.name);
    if (name.empty()) name = reading.key;
    name = replacingAll(std::move(name), "Temperature", "Temp");
    name = replacingAll(std::move(name), "Intel ", "");
    name = replacingAll(std::move(name), "Total", "");
    return trimmed(name);
}

std::string metadataLine(const SMCReading& reading) {
    const std::string head = reading.type.empty() ? std::string(rawValue(reading.category)) : reading.type;
    const std::string unit = trimmed(reading.unit);
    if (unit.empty()) return head;
    return head + " \u2022 " + unit;
}

std::string rowValue(const SMCReading& reading) {
    std::string value = trimmed(reading.displayValue());
    value = replacingAll(std::move(value), " \u00B0C", "\u00B0");
    // Must follow the spaced form: run first, it would turn "45 °C" into "45 °". Fahrenheit keeps
    // its letter.
    value = replacingAll(std::move(value), "\u00B0C", "\u00B0");
    value = replacingAll(std::move(value), " \u00B0F", "\u00B0F");
    value = replacingAll(std::move(value), " RPM", " rpm");
    value = replacingAll(std::move(value), "MHz", " MHz");
    // "800MHz" has just gained its space, but "800 MHz" now has two, which this joins again.
    return replacingAll(std::move(value), "  ", " ");
}

// A pinned row gets three stops, an unpinned one two that ignore the accent.
std::vector<QColor> rowBackgroundColors(bool isMenuBarSelected, const QColor& accent) {
    const auto withAlpha = [](QColor c, double alpha) {
        c.setAlphaF(static_cast<float>(alpha));
        return c;
    };
    if (isMenuBarSelected) {
        return {withAlpha(QColor(255, 69, 58), 0.155), withAlpha(accent, 0.11), withAlpha(Qt::black, 0.22)};
    }
    return {withAlpha(Qt::white, 0.05), withAlpha(Qt::black, 0.2)};
}

std::string rowToolTip(bool isMenuBarSelected) {
    return std::string(platformText(isMenuBarSelected ? PlatformText::rowRemoveToolTip : PlatformText::rowAddToolTip));
}

std::string sectionCountText(std::size_t count) { return fmt::format("{}", count); }

}  // namespace kelvane
