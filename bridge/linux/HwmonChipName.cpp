// SPDX-License-Identifier: GPL-3.0-or-later
#include "HwmonChipName.h"

#include <cctype>

namespace kelvane {

namespace {

// A USB device's directory: "1-3", "2-1.4.2" (an interface has a ':' and is not one).
bool isUsbPortPath(std::string_view name) {
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (i == dash) continue;
        if (std::isdigit(static_cast<unsigned char>(c))) continue;
        if (c == '.' && i > dash + 1 && name[i - 1] != '.') continue;
        return false;
    }
    return name.back() != '.';
}

}  // namespace

std::string hwmonKeyChipName(std::string_view sensorsName, bool hidBus, std::string_view devicePath) {
    if (!hidBus) return std::string(sensorsName);
    const auto hid = sensorsName.rfind("-hid-");
    if (hid == std::string_view::npos) return std::string(sensorsName);
    // The nearest USB device above the HID device.
    std::string_view rest = devicePath;
    while (!rest.empty()) {
        const auto slash = rest.rfind('/');
        const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        if (isUsbPortPath(last)) return std::string(sensorsName.substr(0, hid + 5)) + std::string(last);
        if (slash == std::string_view::npos) break;
        rest = rest.substr(0, slash);
    }
    return std::string(sensorsName);
}

std::string_view hwmonChipPrefix(std::string_view chipName) {
    // Prefixes may hold dashes themselves ("pkg-temp-0" is virtual: pkg-temp-0-virtual-0).
    for (const std::string_view bus :
         {"-isa-", "-pci-", "-i2c-", "-spi-", "-virtual-", "-acpi-", "-hid-", "-mdio-", "-scsi-"}) {
        if (const auto at = chipName.rfind(bus); at != std::string_view::npos) return chipName.substr(0, at);
    }
    return chipName;
}

}  // namespace kelvane
