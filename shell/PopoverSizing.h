// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSizeF>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalogue/SMCReading.h"

namespace kelvane {

inline constexpr QSizeF fixedPopoverSize{462.0, 690.0};
inline constexpr QSizeF minimumPopoverSize{420.0, 560.0};
inline constexpr double openingPopoverHeight = 54.0;
inline constexpr double popoverOpeningSeconds = 0.16;

// The panel size for a screen whose visible frame is `visibleFrame` (none: no
// screen), the user's manual height, the display mode and the store's readings.
QSizeF calculatedPopoverSize(const std::optional<QRect>& visibleFrame, double manualPopoverHeight,
                             SMCWindowDisplayMode displayMode, const std::vector<SMCReading>& readings,
                             const std::set<std::string>& hiddenKeys);

// The tallest the panel may be on a screen whose visible frame is `visibleFrame`: 80 short of its
// height, at least the least height, yet never more than the visible frame itself.
double popoverHeightLimit(const std::optional<QRect>& visibleFrame);

// Top-left corner of a popover of `size` hanging from `anchor` (the tray icon or
// the point clicked), kept inside `available`. It hangs below the anchor when
// the anchor is in the upper half of the area, above it otherwise.
QPoint popoverOrigin(const QRect& anchor, QSize size, const QRect& available);

}  // namespace kelvane
