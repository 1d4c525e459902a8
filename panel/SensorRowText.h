// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>

#include <string>
#include <vector>

#include "catalogue/SMCReading.h"

namespace kelvane {

// The cleaned-up name of a row: trimmed, the key when empty, "Temperature" shortened,
// "Intel " and "Total" dropped.
std::string rowName(const SMCReading& reading);
// The small line under the name: type (or the category title) and the unit.
std::string metadataLine(const SMCReading& reading);
// The value pill's text: the display value with compact degree, rpm and MHz spellings.
std::string rowValue(const SMCReading& reading);
// The row's background gradient stops, top-leading to bottom-trailing.
std::vector<QColor> rowBackgroundColors(bool isMenuBarSelected, const QColor& accent);
// The row's tooltip, with this platform's name.
std::string rowToolTip(bool isMenuBarSelected, bool withoutTray = false);
// A hwmon reading's chip as `sensors` names it ("nct6798-isa-0290"), or empty for SMC keys,
// batteries and the system's own readings.
std::string readingChip(const SMCReading& reading);
// What the key badge shows: a hwmon reading's feature ("fan2"), else the key.
std::string keyBadgeText(const SMCReading& reading);
// The chip and its bus as a person reads them: "nct6798 · ISA 0x290",
// "nvme · PCI 01:00.0"; empty when the reading has no chip.
std::string chipLine(const std::string& chip);
// The section card's count capsule.
std::string sectionCountText(std::size_t count);

}  // namespace kelvane
