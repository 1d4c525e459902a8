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
std::string rowToolTip(bool isMenuBarSelected);
// The section card's count capsule.
std::string sectionCountText(std::size_t count);

}  // namespace kelvane
