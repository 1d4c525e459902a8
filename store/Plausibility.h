// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/SMCReading.h"

namespace kelvane {

// The physical range of one kind of reading, told by its unit. Values outside it
// cannot come from a working sensor: a stuck input, a disconnected fan header.
struct PlausibleRange {
    std::string_view unit;
    std::optional<double> lowest;   // below this: impossible
    std::optional<double> highest;  // above this: impossible
};

inline constexpr std::string_view impossibleValueText = "This sensor reports an impossible value";

// The one table of ranges.
const std::vector<PlausibleRange>& plausibleRanges();

// The text that says a reading cannot be real, or nothing when it can (or has no
// number). Temperatures are judged in °C, as the store holds them.
std::optional<std::string> implausibility(const SMCReading& reading);

inline bool isImplausible(const SMCReading& reading) { return implausibility(reading).has_value(); }

}  // namespace kelvane
