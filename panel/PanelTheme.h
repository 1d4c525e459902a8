// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kelvane {

// Fonts, symbol glyphs and named colours of the panel. Sizes are in points (device-independent
// pixels), as the panel's layout is.
class PanelTheme : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
    Q_PROPERTY(QColor cyan READ cyan CONSTANT)
    Q_PROPERTY(QColor purple READ purple CONSTANT)
    Q_PROPERTY(QColor red READ red CONSTANT)
    Q_PROPERTY(QColor orange READ orange CONSTANT)
    Q_PROPERTY(QString aboutIcon READ aboutIcon CONSTANT)
    // This system's words for what the panel says about itself.
    Q_PROPERTY(QString aboutTagline READ aboutTagline CONSTANT)
    Q_PROPERTY(QString loadingText READ loadingText CONSTANT)
    Q_PROPERTY(QString emptyHint READ emptyHint CONSTANT)
    Q_PROPERTY(QString pinnedBadge READ pinnedBadge CONSTANT)
    Q_PROPERTY(QString pinnedBadgeWithoutTray READ pinnedBadgeWithoutTray CONSTANT)

public:
    explicit PanelTheme(QObject* parent = nullptr);

    // Font of the rounded (default for text), monospaced and symbol designs. `weight` is a
    // QFont::Weight value (Font.Bold, Font.Black... in QML).
    Q_INVOKABLE QFont rounded(qreal size, int weight) const;
    Q_INVOKABLE QFont mono(qreal size, int weight) const;
    // The same, struck through when `struckOut` (a value that cannot be real).
    Q_INVOKABLE QFont mono(qreal size, int weight, bool struckOut) const;
    Q_INVOKABLE QFont symbol(qreal size) const;
    // The glyph of a symbol name; empty when unknown.
    Q_INVOKABLE QString glyph(const QString& symbolName) const;
    Q_INVOKABLE QColor alpha(const QColor& color, qreal opacity) const;
    // An accent as text on the panel's dark cards: lightened until small text reads at 4.5:1.
    Q_INVOKABLE QColor textTint(const QColor& accent, qreal opacity) const;

    QColor cyan() const;
    QColor purple() const;
    QColor red() const;
    QColor orange() const;
    QString aboutIcon() const;
    QString aboutTagline() const;
    QString loadingText() const;
    QString emptyHint() const;
    QString pinnedBadge() const;
    QString pinnedBadgeWithoutTray() const;

    // Point size that renders `size` device-independent pixels tall on this screen.
    static qreal pointSizeFor(qreal size);

    // Loads the font faces at the sizes the panel shows when it opens (each face and size is
    // looked up and set up once, a millisecond or so): called while the views are being
    // compiled on the loader thread, it spares the views' creation that work.
    static void prepareFonts();
};

}  // namespace kelvane
