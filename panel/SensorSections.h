// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>

#include <array>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/SMCReading.h"

namespace kelvane {

// The store's readings that are shown at all: a displayable value and a key that is not hidden.
// Store order is kept. The popover's height estimate counts with the same filter.
std::vector<SMCReading> visibleReadings(const std::vector<SMCReading>& readings,
                                        const std::set<std::string>& hiddenKeys);
std::size_t visibleReadingCount(const std::vector<SMCReading>& readings, const std::set<std::string>& hiddenKeys);

// Accent colours of the sections: the dark-appearance system colours of those names.
enum class AccentColor { cyan, purple, pink, gray, mint, orange, yellow, red };
QColor accentColor(AccentColor accent);

struct SensorSectionModel {
    std::string id;
    std::string title;
    std::string subtitle;
    std::string icon;  // symbol name
    AccentColor accent = AccentColor::gray;
    std::vector<SMCReading> readings;
};

// One row of the section table, in display order.
struct SensorSection {
    std::string_view id;
    std::string_view title;
    std::string_view subtitle;
    std::string_view icon;
    AccentColor accent;
    std::vector<SMCCategory> categories;
};
const std::array<SensorSection, 8>& sensorSectionTable();

// Rank of a reading within its section (lower comes first), from its key and name.
int sortPriority(const SMCReading& reading);
// Section order: priority, then the name in natural order (case ignored, digit runs by value).
bool sectionOrderBefore(const SMCReading& a, const SMCReading& b);

// The visible readings of one section, ordered (stable).
std::vector<SMCReading> sectionReadings(const SensorSection& section, const std::vector<SMCReading>& visible);

// The non-empty sections in table order, from the store's readings and hidden keys.
std::vector<SensorSectionModel> sectionModels(const std::vector<SMCReading>& readings,
                                              const std::set<std::string>& hiddenKeys);

}  // namespace kelvane
