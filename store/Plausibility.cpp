// SPDX-License-Identifier: GPL-3.0-or-later
#include "Plausibility.h"

#include <cmath>
#include <vector>

namespace kelvane {

const std::vector<PlausibleRange>& plausibleRanges() {
    static const std::vector<PlausibleRange> ranges = {
        {"\u00B0C", -60.0, 150.0},
        {"RPM", 0.0, 20000.0},
        {"rpm", 0.0, 20000.0},
        {"V", std::nullopt, 60.0},
    };
    return ranges;
}

std::optional<std::string> implausibility(const SMCReading& reading) {
    if (!reading.numericValue) return std::nullopt;
    const double v = *reading.numericValue;
    if (!std::isfinite(v)) return std::nullopt;
    const std::string_view unit = trimmedWhitespaceAndNewlines(reading.unit);
    for (const PlausibleRange& range : plausibleRanges()) {
        if (range.unit != unit) continue;
        if ((range.lowest && v < *range.lowest) || (range.highest && v > *range.highest)) {
            return std::string(impossibleValueText);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace kelvane
