// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

namespace kelvane {

// One screen as the desktop shares it: the whole of it, and the part that its
// panels and bars leave to windows.
struct DesktopArea {
    QRect screen;
    QRect usable;
};

// Where along its bar the tray sits: the left (or top) end, the middle, the right (or bottom) end.
enum class TrayPlace { start, middle, end };

// The rectangle the panel hangs from. `point` is where the host or the pointer
// says the click was; none when that is no screen position (waybar sends points
// inside its icon, and XWayland's pointer does not follow the Wayland one).
// A point on a panel's strip is kept. A point elsewhere (inside a tray's overflow
// popup) moves onto the nearest strip, so the panel hangs from the panel, not from
// the air. Without a point the panel hangs from the thickest strip at `place`.
QRect trayAnchor(std::optional<QPoint> point, const DesktopArea& area, TrayPlace place);

// Where waybar keeps its tray, from its configuration (JSON with // comments;
// one bar or a list of bars). The right end when it says nothing.
TrayPlace waybarTrayPlace(const QByteArray& configuration);

}  // namespace kelvane
