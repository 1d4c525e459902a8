// SPDX-License-Identifier: GPL-3.0-or-later
#include "PopoverSizing.h"

#include <algorithm>

#include "panel/SensorSections.h"

namespace kelvane {

QSizeF calculatedPopoverSize(const std::optional<QRect>& visibleFrame, double manualPopoverHeight,
                             SMCWindowDisplayMode displayMode, const std::vector<SMCReading>& readings,
                             const std::set<std::string>& hiddenKeys) {
    const QRect frame = visibleFrame.value_or(QRect());
    const double screenWidth = frame.isValid() ? frame.width() : 0.0;

    const double maxHeight = popoverHeightLimit(visibleFrame);
    double height = std::min(std::max(manualPopoverHeight, minimumPopoverSize.height()), maxHeight);

    if (displayMode == SMCWindowDisplayMode::dynamic) {
        // The panel's own filter: displayable and not hidden.
        const std::vector<SMCReading> visible = visibleReadings(readings, hiddenKeys);
        std::set<SMCCategory> categories;
        for (const SMCReading& reading : visible) categories.insert(reading.category);
        const long long content =
            246 + 62 * static_cast<long long>(categories.size()) + 47 * static_cast<long long>(visible.size());
        height = std::min(std::max(height, static_cast<double>(content)), maxHeight);
    }

    double width = std::min(std::max(screenWidth - 80.0, minimumPopoverSize.width()), fixedPopoverSize.width());
    // The work area wins over the least size: on a small or scaled screen the footer stays in reach.
    if (frame.isValid()) width = std::min(width, screenWidth);
    return {width, height};
}

double popoverHeightLimit(const std::optional<QRect>& visibleFrame) {
    const QRect frame = visibleFrame.value_or(QRect());
    const double screenHeight = frame.isValid() ? frame.height() : 0.0;
    const double limit = std::max(screenHeight - 80.0, minimumPopoverSize.height());
    return frame.isValid() ? std::min(limit, screenHeight) : limit;
}

QPoint popoverOrigin(const QRect& anchor, QSize size, const QRect& available) {
    // 64 bits: the anchor may be a point a tray host sent, anywhere in the int range.
    const qint64 width = size.width();
    const qint64 height = size.height();

    // Centred on the anchor's middle (QRect::center rounds towards its top left).
    qint64 x = qint64(anchor.x()) + anchor.width() / 2 - width / 2;
    x = std::min(x, qint64(available.right()) + 1 - width);
    x = std::max(x, qint64(available.left()));

    const bool hangBelow = qint64(anchor.y()) + anchor.height() / 2 <= qint64(available.y()) + available.height() / 2;
    qint64 y = hangBelow ? qint64(anchor.bottom()) + 1 : qint64(anchor.top()) - height;
    y = std::min(y, qint64(available.bottom()) + 1 - height);
    y = std::max(y, qint64(available.top()));
    return {static_cast<int>(x), static_cast<int>(y)};
}

}  // namespace kelvane
