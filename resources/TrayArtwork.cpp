// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrayArtwork.h"

namespace kelvane {

std::optional<QImage> trayArtwork(const QString& name) {
    const TrayArtworkPixels drawn = trayArtworkPixels(name.toStdString());
    if (drawn.pixels == nullptr) return std::nullopt;
    // Read in place; painting on it, or on a copy, detaches from the constant pixels first.
    return QImage(reinterpret_cast<const uchar*>(drawn.pixels), drawn.side, drawn.side, drawn.side * 4,
                  QImage::Format_ARGB32_Premultiplied);
}

}  // namespace kelvane
