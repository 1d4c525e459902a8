// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelTheme.h"

#include "store/PlatformTexts.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

#include "SensorSections.h"
#include "resources/KelvaneResources.h"

namespace kelvane {

namespace {

// The symbols font draws an icon inside its em with some padding; this brings it to the visual
// size of a symbol of the same point size.
constexpr qreal symbolScale = 1.2;

QFont fontOf(const QString& family, qreal size, int weight) {
    QFont font;
    if (!family.isEmpty()) font.setFamilies({family});
    font.setPointSizeF(PanelTheme::pointSizeFor(size));
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

}  // namespace

PanelTheme::PanelTheme(QObject* parent) : QObject(parent) { embeddedFontFamilies(); }

qreal PanelTheme::pointSizeFor(qreal size) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return size * 72.0 / (dpi > 0 ? dpi : 96.0);
}

void PanelTheme::prepareFonts() {
    // The header, the section cards, the rows and the footer (sizes and weights as the views
    // ask for them); a size missing here is only loaded later, when a text first needs it.
    static constexpr struct {
        char design;  // r: rounded, m: monospaced, s: symbols
        qreal size;
        int weight;
    } shown[] = {
        {'r', 18, QFont::Black},
        {'r', 11.2, QFont::Bold},
        {'r', 11, QFont::Black},
        {'r', 9.5, QFont::Black},
        {'r', 9.5, QFont::DemiBold},
        {'r', 9.2, QFont::Black},
        {'r', 7.8, QFont::Black},
        {'r', 6.2, QFont::Black},
        {'m', 12, QFont::Black},
        {'m', 10, QFont::Black},
        {'m', 9.8, QFont::Black},
        {'m', 8.7, QFont::Bold},
        {'m', 8.5, QFont::Black},
        {'s', 15, 0},
        {'s', 12, 0},
        {'s', 11, 0},
        {'s', 10.5, 0},
        {'s', 10, 0},
    };
    const PanelTheme theme;
    for (const auto& font : shown) {
        const QFont f = font.design == 'r'   ? theme.rounded(font.size, font.weight)
                        : font.design == 'm' ? theme.mono(font.size, font.weight)
                                             : theme.symbol(font.size);
        (void)QFontMetricsF(f).height();
    }
}

QFont PanelTheme::rounded(qreal size, int weight) const {
    const auto& families = embeddedFontFamilies();
    // The rounded family has a medium face for semibold and a bold face for everything heavier.
    const bool medium = weight < QFont::Bold && !families.roundedMedium.isEmpty();
    return fontOf(medium ? families.roundedMedium : families.rounded, size, medium ? QFont::Medium : QFont::Bold);
}

QFont PanelTheme::mono(qreal size, int weight) const {
    return fontOf(embeddedFontFamilies().monospaced, size, weight >= QFont::ExtraBold ? QFont::ExtraBold : QFont::Bold);
}

QFont PanelTheme::mono(qreal size, int weight, bool struckOut) const {
    QFont font = mono(size, weight);
    font.setStrikeOut(struckOut);
    return font;
}

QFont PanelTheme::symbol(qreal size) const {
    return fontOf(embeddedFontFamilies().symbols, size * symbolScale, QFont::Normal);
}

QString PanelTheme::glyph(const QString& symbolName) const { return symbolGlyph(symbolName.toStdString()); }

QColor PanelTheme::alpha(const QColor& color, qreal opacity) const {
    QColor c = color;
    c.setAlphaF(static_cast<float>(std::clamp<qreal>(opacity, 0, 1) * color.alphaF()));
    return c;
}

QColor PanelTheme::textTint(const QColor& accent, qreal opacity) const {
    // Over half way to white keeps the hue and lifts the darker accents (purple, pink, red).
    const auto mix = [](float c) { return c + (1.0f - c) * 0.6f; };
    return QColor::fromRgbF(mix(accent.redF()), mix(accent.greenF()), mix(accent.blueF()), static_cast<float>(opacity));
}

QColor PanelTheme::cyan() const { return accentColor(AccentColor::cyan); }
QColor PanelTheme::purple() const { return accentColor(AccentColor::purple); }
QColor PanelTheme::red() const { return accentColor(AccentColor::red); }
QColor PanelTheme::orange() const { return accentColor(AccentColor::orange); }
QString PanelTheme::aboutIcon() const { return QString::fromLatin1(aboutIconPath); }
QString PanelTheme::aboutTagline() const { return QString::fromUtf8(platformText(PlatformText::aboutTagline)); }
QString PanelTheme::loadingText() const { return QString::fromUtf8(platformText(PlatformText::loadingText)); }
QString PanelTheme::emptyHint() const { return QString::fromUtf8(platformText(PlatformText::emptyHint)); }
QString PanelTheme::pinnedBadge() const { return QString::fromUtf8(platformText(PlatformText::rowPinnedBadge)); }
QString PanelTheme::pinnedBadgeWithoutTray() const {
    return QString::fromUtf8(platformText(PlatformText::rowPinnedBadge, true));
}

}  // namespace kelvane
