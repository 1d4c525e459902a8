// SPDX-License-Identifier: GPL-3.0-or-later
#include "SensorRowText.h"

#include "store/PlatformTexts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "store/NativeMacSupport.h"
#include "store/StoreText.h"

namespace kelvane {

using storetext::replacingAll;
using storetext::trimmed;

// Turns a sensor reading into the texts and colours of its row in the panel. The functions work
// from their arguments and keep nothing between calls, so they can be called in any order. Names
// and values pass through chains of text replacements; a name falls back to the key before its
// chain runs, and is trimmed again at the end because dropping a word can leave a space behind, as
// in "CPU Total". The chip id is split at its dashes, its bus is located, and the address is
// written in the form that suits that bus.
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
    // The spaced form goes first: if the bare "°C" were replaced before it, "45 °C" would keep its
    // space and become "45 °". Celsius loses its letter here, while Fahrenheit keeps it.
    value = replacingAll(std::move(value), " \u00B0C", "\u00B0");
    value = replacingAll(std::move(value), "\u00B0C", "\u00B0");
    value = replacingAll(std::move(value), " \u00B0F", "\u00B0F");
    value = replacingAll(std::move(value), " RPM", " rpm");
    // This also hits values that already have the space, so "800 MHz" briefly holds two; the last
    // replacement folds them into one and has to stay last.
    value = replacingAll(std::move(value), "MHz", " MHz");
    return replacingAll(std::move(value), "  ", " ");
}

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

std::string rowToolTip(bool isMenuBarSelected, bool withoutTray) {
    return std::string(
        platformText(isMenuBarSelected ? PlatformText::rowRemoveToolTip : PlatformText::rowAddToolTip, withoutTray));
}

namespace {

bool allHex(std::string_view s) {
    // Refusing an empty part keeps std::stoul in chipLine from being handed an empty string, on
    // which it would throw.
    if (s.empty()) return false;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::vector<std::string_view> splitDashes(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the last character so that the final part is pushed too; an empty input
    // gives one empty part. The parts are views into the caller's text and must not outlive it.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '-') {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

}  // namespace

std::string readingChip(const SMCReading& reading) { return reading.chip; }

std::string keyBadgeText(const SMCReading& reading) { return reading.feature.empty() ? reading.key : reading.feature; }

std::string chipLine(const std::string& chip) {
    // PREFIX-BUS-ADDRESS, where the prefix may hold dashes of its own: the bus is found from the end.
    const auto parts = splitDashes(chip);
    static constexpr std::string_view buses[] = {"isa",  "pci",  "i2c",     "spi",  "hid",
                                                 "scsi", "acpi", "virtual", "mdio", "platform"};
    std::size_t busAt = parts.size();
    // Index 0 is not tested, so the first part stays in the prefix even when it spells a bus name.
    for (std::size_t i = parts.size(); i-- > 1;) {
        if (std::find(std::begin(buses), std::end(buses), parts[i]) != std::end(buses)) {
            busAt = i;
            break;
        }
    }
    if (busAt == parts.size()) return chip;
    std::string prefix;
    for (std::size_t i = 0; i < busAt; ++i) prefix += (i ? "-" : "") + std::string(parts[i]);
    const std::string_view bus = parts[busAt];
    std::vector<std::string_view> rest(parts.begin() + static_cast<std::ptrdiff_t>(busAt) + 1, parts.end());
    std::string where;
    // An isa, pci or i2c address that fails its test falls through to the last branch and is
    // printed as text. For pci, 00c3 is 195: bus 0, device 24 (0x18) and function 3, giving "PCI
    // 00:18.3"; the four-digit limit keeps the bus within two digits.
    if (bus == "isa" && rest.size() == 1 && allHex(rest[0])) {
        where = fmt::format("ISA 0x{:x}", std::stoul(std::string(rest[0]), nullptr, 16));
    } else if (bus == "pci" && rest.size() == 1 && allHex(rest[0]) && rest[0].size() <= 4) {
        // libsensors packs bus, device and function as bus << 8 | device << 3 | function.
        const unsigned long address = std::stoul(std::string(rest[0]), nullptr, 16);
        where = fmt::format("PCI {:02x}:{:02x}.{:x}", address >> 8, (address >> 3) & 0x1f, address & 7);
    } else if (bus == "i2c" && rest.size() == 2 && allHex(rest[1])) {
        where = fmt::format("I2C {} 0x{:x}", rest[0], std::stoul(std::string(rest[1]), nullptr, 16));
    } else if (bus == "hid") {
        std::string port;
        for (std::size_t i = 0; i < rest.size(); ++i) port += (i ? "-" : "") + std::string(rest[i]);
        where = "USB " + port;
    } else if (bus == "acpi" || bus == "virtual" || bus == "platform") {
        where = bus == "acpi" ? "ACPI" : std::string(bus);
    } else {
        std::string upper(bus);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        where = upper;
        for (auto r : rest) where += " " + std::string(r);
    }
    return prefix + " \u00B7 " + where;
}

std::string sectionCountText(std::size_t count) { return fmt::format("{}", count); }

}  // namespace kelvane
