// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QString>

#include <span>

namespace kelvane {

// One icon bitmap as StatusNotifierItem hosts want it: ARGB32, network byte order.
struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};
using SniPixmapList = QList<SniPixmap>;

// (icon name, icon pixmaps, title, description)
struct SniToolTip {
    QString iconName;
    SniPixmapList pixmaps;
    QString title;
    QString description;
};

// The sizes hosts ask for; they pick the closest and scale.
inline constexpr int kSniIconSizes[] = {16, 22, 24, 32, 48};

// `image` fitted into each square size, centred, aspect ratio kept. Empty for a null image.
SniPixmapList sniPixmaps(const QImage& image, std::span<const int> sizes = kSniIconSizes);
// One pixmap of exactly `image`'s size.
SniPixmap sniPixmap(const QImage& image);
// Back to an image (tests and hosts of our own).
QImage imageFromSniPixmap(const SniPixmap& pixmap);

// Registers the D-Bus marshalling of the types above; safe to call repeatedly.
void registerSniTypes();

QDBusArgument& operator<<(QDBusArgument& arg, const SniPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& toolTip);

}  // namespace kelvane

Q_DECLARE_METATYPE(kelvane::SniPixmap)
Q_DECLARE_METATYPE(kelvane::SniToolTip)
