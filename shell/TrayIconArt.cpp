// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrayIconArt.h"

#include <QFontMetrics>
#include <QGlyphRun>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane {

namespace {

constexpr int kInset = 1;                      // badge rim
constexpr int kLineGap = 1;                    // between the two lines
constexpr double kArtworkShare = 17.0 / 22.0;  // a 17-point image in a 22-point bar
constexpr int kLegibleSide = 22;               // the tile most trays show, which the value's layout is made for
constexpr int kBandPixels = 384;               // of a band drawn at once (inBands)

QFont trayValueFont(int pixelSize) {
    QFont font = statusTitleFont();
    font.setPixelSize(pixelSize);
    font.setStretch(QFont::Condensed);
    font.setWeight(QFont::Bold);  // semibold strokes vanish at this size
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

struct Candidate {
    QStringList lines;
    bool rounded = false;
};

struct Fit {
    QList<int> pixelSizes;
};

// The value font's glyphs at one pixel size, each looked up once: a value (digits, a sign, a point,
// a unit) is set from them by their advances, with no shaping on the way. A text with a character
// the font lacks, or outside the basic plane, is set by QPainter as any text (its fallback fonts).
struct GlyphFace {
    struct Glyph {
        quint32 index = 0;
        qreal advance = 0;
        QRectF ink;
    };
    QRawFont raw;
    std::map<char16_t, std::optional<Glyph>> glyphs;

    explicit GlyphFace(int pixelSize) : raw(QRawFont::fromFont(trayValueFont(pixelSize))) {
        // What changes from one value to the next, looked up with the face: a reading that moves
        // through digits it has not shown yet never waits on the font's hinting.
        for (const char16_t c : std::u16string_view(u"0123456789.-+% \u00B0")) glyph(c);
    }

    const std::optional<Glyph>& glyph(char16_t c) {
        if (const auto it = glyphs.find(c); it != glyphs.end()) return it->second;
        std::optional<Glyph> found;
        const QChar ch(c);
        if (raw.isValid() && !ch.isSurrogate() && raw.supportsCharacter(ch)) {
            const QList<quint32> indexes = raw.glyphIndexesForString(QString(ch));
            if (indexes.size() == 1 && indexes.first() != 0) {
                const QList<QPointF> advances = raw.advancesForGlyphIndexes(indexes);
                found = Glyph{indexes.first(), advances.isEmpty() ? 0 : advances.first().x(),
                              raw.boundingRect(indexes.first())};
            }
        }
        return glyphs.emplace(c, found).first->second;
    }
};

}  // namespace

// What the drawing keeps from one icon to the next.
struct TrayIconArt::Kept {
    std::map<int, std::unique_ptr<GlyphFace>> faces;
    std::map<std::pair<QString, int>, QRect> extents;
    std::map<std::pair<int, qreal>, QImage> badges;
};

namespace {

using Kept = TrayIconArt::Kept;

GlyphFace& glyphFace(Kept& kept, int pixelSize) {
    auto& face = kept.faces[pixelSize];
    if (!face) face = std::make_unique<GlyphFace>(pixelSize);
    return *face;
}

// A line set from the kept glyphs: the run to draw, its origin on the baseline.
std::optional<QGlyphRun> setLine(Kept& kept, const QString& text, int pixelSize) {
    GlyphFace& face = glyphFace(kept, pixelSize);
    QList<quint32> indexes;
    QList<QPointF> positions;
    indexes.reserve(text.size());
    positions.reserve(text.size());
    qreal x = 0;
    for (const QChar c : text) {
        const auto& glyph = face.glyph(c.unicode());
        if (!glyph) return std::nullopt;
        indexes.append(glyph->index);
        positions.append(QPointF(x, 0));
        x += glyph->advance;
    }
    QGlyphRun run;
    run.setRawFont(face.raw);
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    return run;
}

QRect inkRect(Kept& kept, const QString& text, int pixelSize) {
    // A value is fitted at several sizes for each icon, and the same few texts come back tick
    // after tick: their extents are kept (a bounded handful).
    auto& known = kept.extents;
    const auto key = std::make_pair(text, pixelSize);
    if (const auto it = known.find(key); it != known.end()) return it->second;
    if (known.size() >= 512) known.clear();
    GlyphFace& face = glyphFace(kept, pixelSize);
    QRectF ink;
    qreal x = 0;
    bool set = true;
    for (const QChar c : text) {
        const auto& glyph = face.glyph(c.unicode());
        if (!glyph) {
            set = false;
            break;
        }
        if (!glyph->ink.isEmpty()) ink = ink.united(glyph->ink.translated(x, 0));
        x += glyph->advance;
    }
    const QRect rect = set ? ink.toAlignedRect() : QFontMetrics(trayValueFont(pixelSize)).tightBoundingRect(text);
    known.emplace(key, rect);
    return rect;
}

// The largest pixel sizes at which `lines` fit the square, or nothing below the legible minimum.
std::optional<Fit> fitLines(Kept& kept, const QStringList& lines, int side) {
    const int room = side - 2 * kInset;
    const int largest = std::max(minimumLegiblePixelSize, static_cast<int>(std::lround(side * 0.75)));
    for (int size = largest; size >= minimumLegiblePixelSize; --size) {
        Fit fit;
        int height = 0;
        bool fits = true;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // A second line (the unit) is set a little smaller than the number.
            const int lineSize = i == 0 ? size : std::max(minimumLegiblePixelSize, (size * 4) / 5);
            const QRect ink = inkRect(kept, lines[i], lineSize);
            if (ink.width() > room) {
                fits = false;
                break;
            }
            height += ink.height() + (i > 0 ? kLineGap : 0);
            fit.pixelSizes.append(lineSize);
        }
        if (fits && height <= room) return fit;
    }
    return std::nullopt;
}

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

bool isAsciiSpace(QChar c) { return c == QLatin1Char(' ') || (c >= QLatin1Char('\t') && c <= QLatin1Char('\r')); }

bool isWellFormedUtf16(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isLowSurrogate()) return false;
        if (text[i].isHighSurrogate() && !(i + 1 < text.size() && text[++i].isLowSurrogate())) return false;
    }
    return true;
}

QString formatted(double value, int decimals) {
    return QString::fromStdString(fmt::format("{:.{}f}", value, decimals));
}

std::vector<Candidate> candidatesFor(const QString& value) {
    std::vector<Candidate> candidates;
    candidates.push_back({{value}, false});
    const TrayValueParts split = splitTrayValue(value);
    if (split.number.isEmpty()) return candidates;
    // A degree or percent sign reads as part of the number, never on a line of its own.
    const bool ownLine =
        !split.unit.isEmpty() && !split.unit.startsWith(QChar(0x00B0)) && split.unit != QStringLiteral("%");
    if (ownLine) candidates.push_back({{split.number, split.unit}, false});
    for (int decimals = split.decimals - 1; decimals >= 0; --decimals) {
        const QString number = formatted(split.numeric, decimals);
        candidates.push_back({{number + split.separator + split.unit}, true});
        if (ownLine) candidates.push_back({{number, split.unit}, true});
    }
    return candidates;
}

QImage transparentCanvas(int side, qreal devicePixelRatio) {
    const int pixels = std::max(1, static_cast<int>(std::lround(side * devicePixelRatio)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

// A monochrome symbol recoloured; keeps its alpha.
QImage tinted(const QImage& mask, const QColor& color) {
    QImage out = mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), color);
    return out;
}

QImage artworkIcon(const QImage& artwork, bool isTemplate, int side, qreal devicePixelRatio) {
    QImage canvas = transparentCanvas(side, devicePixelRatio);
    if (artwork.isNull()) return canvas;
    const double extent = side * kArtworkShare;
    const QRectF target((side - extent) / 2.0, (side - extent) / 2.0, extent, extent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isTemplate) {
        const QImage rim = tinted(artwork, QColor(20, 22, 26, 200));
        const QImage face = tinted(artwork, QColor(236, 239, 241));
        for (const QPointF offset : {QPointF(-0.75, 0), QPointF(0.75, 0), QPointF(0, -0.75), QPointF(0, 0.75)})
            painter.drawImage(target.translated(offset), rim);
        painter.drawImage(target, face);
    } else {
        painter.drawImage(target, artwork);
    }
    return canvas;
}

// Qt's raster engine hands a fill of more than about a hundred spans to its thread pool, which
// at the larger icon sizes starts threads that then linger in an idle tray. Drawn in bands of a
// few pixel rows each, clipped, a path's fill stays on this thread; every pixel lies in one band
// and sees the same operations in the same order, so the pixels are those of one whole fill.
// (Not for scaled images: clipped, a few of their pixels come out a step apart.)
template <typename Draw>
void inBands(QPainter& painter, const QImage& canvas, Draw draw) {
    const qreal ratio = canvas.devicePixelRatio();
    const int rows = canvas.height();
    const int bandRows = std::clamp(kBandPixels / std::max(1, canvas.width()), 1, 8);
    for (int top = 0; top < rows; top += bandRows) {
        const int height = std::min(bandRows, rows - top);
        painter.setClipRect(QRectF(0, top / ratio, canvas.width() / ratio, height / ratio));
        draw();
    }
    painter.setClipping(false);
}

// A painted image keeps the paint engine that drew it, with its buffers, for as long as it
// lives; a copy has the same pixels and none.
QImage withoutPaintEngine(const QImage& painted) { return painted.copy(); }

// The dark badge under a value, the same for every value: drawn once per size and ratio.
QImage badgeCanvas(Kept& kept, int side, qreal devicePixelRatio) {
    auto& drawn = kept.badges;
    const auto key = std::make_pair(side, devicePixelRatio);
    if (const auto it = drawn.find(key); it != drawn.end()) return it->second;
    if (drawn.size() >= 32) drawn.clear();
    QImage canvas = transparentCanvas(side, devicePixelRatio);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const QRectF badge(0.5, 0.5, side - 1.0, side - 1.0);
        QPainterPath path;
        path.addRoundedRect(badge, side * 0.2, side * 0.2);
        painter.setPen(QPen(QColor(255, 255, 255, 46), 1.0));
        inBands(painter, canvas, [&] {
            painter.fillPath(path, QColor(21, 24, 28, 236));
            painter.drawPath(path);
        });
    }
    // Kept without its paint engine (rasterizer pools and buffers, held by the image it drew).
    const QImage badge = withoutPaintEngine(canvas);
    drawn.emplace(key, badge);
    return badge;
}

TrayValueLayout layoutValue(Kept& kept, const QString& value, int side);

QImage valueIcon(Kept& kept, const QString& value, int side, qreal devicePixelRatio) {
    QImage canvas = badgeCanvas(kept, side, devicePixelRatio);
    const TrayValueLayout layout = layoutValue(kept, value, side);

    QPainter painter(&canvas);  // detaches from the kept badge
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    std::vector<QRect> inks;
    int blockHeight = 0;
    for (qsizetype i = 0; i < layout.lines.size(); ++i) {
        inks.push_back(inkRect(kept, layout.lines[i], layout.pixelSizes[i]));
        blockHeight += inks.back().height() + (i > 0 ? kLineGap : 0);
    }

    painter.setPen(QColor(244, 246, 248));
    double top = (side - blockHeight) / 2.0;
    for (qsizetype i = 0; i < layout.lines.size(); ++i) {
        const QRect& ink = inks[static_cast<std::size_t>(i)];
        // Place the ink, not the line box: baseline sits -ink.top() below its top.
        const double x = std::round((side - ink.width()) / 2.0 - ink.left());
        const double baseline = std::round(top - ink.top());
        painter.setClipRect(QRectF(kInset, kInset, side - 2 * kInset, side - 2 * kInset));
        if (const auto line = setLine(kept, layout.lines[i], layout.pixelSizes[i])) {
            painter.drawGlyphRun(QPointF(x, baseline), *line);
        } else {
            painter.setFont(trayValueFont(layout.pixelSizes[i]));
            painter.drawText(QPointF(x, baseline), layout.lines[i]);
        }
        top += ink.height() + kLineGap;
    }
    painter.end();
    // The tray keeps the icon (its pixmap shares the pixels) for as long as the value shows.
    return withoutPaintEngine(canvas);
}

class DrawnAtPaintSizeEngine final : public QIconEngine {
public:
    explicit DrawnAtPaintSizeEngine(std::shared_ptr<const SquareIconDrawer> draw) : draw_(std::move(draw)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const int side = std::min(rect.width(), rect.height());
        if (side <= 0) return;
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        const QImage& image = drawn(side, ratio);
        painter->drawImage(
            QRectF(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0, side, side), image);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return side > 0 ? QPixmap::fromImage(drawn(side, 1.0)) : QPixmap();
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override {
        const int side = std::min(size.width(), size.height());
        return side > 0 ? QPixmap::fromImage(drawn(side, scale)) : QPixmap();
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    QIconEngine* clone() const override { return new DrawnAtPaintSizeEngine(draw_); }
    QString key() const override { return QStringLiteral("KelvaneDrawnAtPaintSize"); }

private:
    const QImage& drawn(int side, qreal ratio) {
        if (image_.isNull() || side_ != side || ratio_ != ratio) {
            image_ = (*draw_)(side, ratio);
            side_ = side;
            ratio_ = ratio;
        }
        return image_;
    }

    std::shared_ptr<const SquareIconDrawer> draw_;
    QImage image_;
    int side_ = 0;
    qreal ratio_ = 0;
};

}  // namespace

QIcon drawnAtPaintSize(SquareIconDrawer draw) {
    return QIcon(new DrawnAtPaintSizeEngine(std::make_shared<const SquareIconDrawer>(std::move(draw))));
}

QFont statusTitleFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(10.5);
    font.setWeight(QFont::DemiBold);
    // Its digits are all one width, so a changing reading does not jitter.
    return font;
}

QString firstCompactValue(const QString& title) {
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty()) return {};
    return trimmed.section(QStringLiteral("  "), 0, 0).trimmed();
}

TrayValueParts splitTrayValue(const QString& value) {
    // A sign and ASCII digits, optionally a point and more digits, then ASCII white space and the
    // rest of the line; a line break may only end the value.
    TrayValueParts split;
    if (!isWellFormedUtf16(value)) return split;
    const qsizetype size = value.size();
    qsizetype i = 0;
    if (i < size && (value[i] == QLatin1Char('+') || value[i] == QLatin1Char('-'))) ++i;
    const qsizetype digits = i;
    while (i < size && isAsciiDigit(value[i])) ++i;
    if (i == digits) return split;
    qsizetype end = i;
    int decimals = 0;
    if (i + 1 < size && value[i] == QLatin1Char('.') && isAsciiDigit(value[i + 1])) {
        i += 2;
        while (i < size && isAsciiDigit(value[i])) ++i;
        decimals = static_cast<int>(i - end - 1);
        end = i;
    }
    while (i < size && isAsciiSpace(value[i])) ++i;
    const qsizetype unitStart = i;
    const qsizetype lineEnd = value.indexOf(QLatin1Char('\n'), unitStart);
    if (lineEnd >= 0 && lineEnd != size - 1) return split;
    split.number = value.left(end);
    split.decimals = decimals;
    split.separator = value.mid(end, unitStart - end);
    split.unit = value.mid(unitStart, (lineEnd >= 0 ? lineEnd : size) - unitStart).trimmed();
    bool ok = false;
    split.numeric = split.number.toDouble(&ok);  // C locale: the store writes '.'
    if (!ok) split.number.clear();
    return split;
}

namespace {

TrayValueLayout layoutValue(Kept& kept, const QString& value, int side) {
    for (const Candidate& candidate : candidatesFor(value)) {
        if (auto fit = fitLines(kept, candidate.lines, side))
            return {candidate.lines, fit->pixelSizes, candidate.rounded};
    }
    // Nothing fits (a long text value): as much of it as the square holds.
    const TrayValueParts split = splitTrayValue(value);
    QString text = split.number.isEmpty() ? value : formatted(split.numeric, 0);
    const int room = side - 2 * kInset;
    while (text.size() > 1 && inkRect(kept, text, minimumLegiblePixelSize).width() > room) text.chop(1);
    return {{text}, {minimumLegiblePixelSize}, !split.number.isEmpty() && split.decimals > 0};
}

}  // namespace

TrayIconArt::TrayIconArt() : kept_(std::make_unique<Kept>()) {}

TrayIconArt::~TrayIconArt() = default;

TrayValueLayout TrayIconArt::layout(const QString& value, int side) { return layoutValue(*kept_, value, side); }

QImage alertTinted(const QImage& icon) {
    if (icon.isNull()) return icon;
    QImage tinted = icon.convertToFormat(QImage::Format_ARGB32);
    // Dark turns red, light stays white: a value on its badge keeps its contrast (white on this red
    // is 5.8:1), where a red wash over both would bring them within 3:1 of each other.
    constexpr int red[3] = {200, 30, 30};
    for (int y = 0; y < tinted.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(tinted.scanLine(y));
        for (int x = 0; x < tinted.width(); ++x) {
            const QRgb pixel = line[x];
            const double lightness = (0.2126 * qRed(pixel) + 0.7152 * qGreen(pixel) + 0.0722 * qBlue(pixel)) / 255.0;
            const double t = std::clamp((lightness - 0.15) / 0.7, 0.0, 1.0);
            const auto mix = [&](int from) { return static_cast<int>(std::lround(from + (255 - from) * t)); };
            line[x] = qRgba(mix(red[0]), mix(red[1]), mix(red[2]), qAlpha(pixel));
        }
    }
    return tinted.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage TrayIconArt::image(const QImage& artwork, bool isTemplate, const QString& title, int side,
                          qreal devicePixelRatio) {
    const QString value = firstCompactValue(title);
    if (value.isEmpty()) return artworkIcon(artwork, isTemplate, side, devicePixelRatio);
    if (side > kLegibleSide) {
        // Hosts scale a large pixmap down to their tile (xfce4-panel shows the 48 at 21): a larger
        // value icon is the small one drawn finer, so that it reads the same at any size it ends up.
        QImage finer = valueIcon(*kept_, value, kLegibleSide, devicePixelRatio * side / kLegibleSide);
        finer.setDevicePixelRatio(devicePixelRatio);
        return finer;
    }
    return valueIcon(*kept_, value, side, devicePixelRatio);
}

}  // namespace kelvane
