// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace kelvane {

// The status-bar title's look: monospaced digits, semibold, 10.5 points.
QFont statusTitleFont();

// The first value of a status-bar title (" 45.50°  1200rpm" gives "45.50°"); empty when nothing is pinned.
QString firstCompactValue(const QString& title);

// A value's leading number (empty when it starts with none) as written, what stood between it
// and its unit, and the unit trimmed: "12.56 V" gives "12.56", " ", "V", 2 decimals.
struct TrayValueParts {
    QString number;
    QString separator;
    QString unit;
    int decimals = 0;
    double numeric = 0;
};
TrayValueParts splitTrayValue(const QString& value);

// How a value is set into a square icon of `side` pixels: one or two lines,
// each with its pixel size. `rounded` tells that decimals had to go to fit.
struct TrayValueLayout {
    QStringList lines;
    QList<int> pixelSizes;
    bool rounded = false;
};

// The smallest pixel size a line may have and still be read at a glance.
inline constexpr int minimumLegiblePixelSize = 9;

// The tray icon's drawing, with what it keeps from one icon to the next (the value font's
// glyphs at each size, the extents of the texts it fitted, the badges it drew), so that a
// tick's new value costs only its own glyphs. Owned by a status item; used on one thread.
class TrayIconArt {
public:
    TrayIconArt();
    ~TrayIconArt();
    TrayIconArt(const TrayIconArt&) = delete;
    TrayIconArt& operator=(const TrayIconArt&) = delete;

    // Picks the most complete arrangement of `value` that stays legible in the
    // square: the whole value on one line, then number over unit, then the number
    // with fewer decimals (rounded, never cut).
    TrayValueLayout layout(const QString& value, int side);

    // The tray icon: the artwork (a template image is drawn light with a dark rim,
    // so that it reads on light and dark panels) while nothing is pinned, and the
    // title's first value on a dark badge once something is.
    QImage image(const QImage& artwork, bool isTemplate, const QString& title, int side, qreal devicePixelRatio = 1.0);

    struct Kept;

private:
    std::unique_ptr<Kept> kept_;
};

// The icon tinted red over its own shape, for as long as an alert holds.
QImage alertTinted(const QImage& icon);

// Draws a square icon of `side` logical pixels at `devicePixelRatio`.
using SquareIconDrawer = std::function<QImage(int side, qreal devicePixelRatio)>;

// An icon drawn by `draw` at the size it is painted at (the largest square of the painted
// rectangle, centred), once for that size: painting it again draws the kept image, unscaled,
// and nothing goes into the pixmap cache (which would keep every value shown for a while).
QIcon drawnAtPaintSize(SquareIconDrawer draw);

}  // namespace kelvane
