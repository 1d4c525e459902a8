// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QString>

#include <optional>
#include <string_view>

namespace kelvane {

// The tray's artwork drawn from its SVG at build time (kelvane_render_artwork), at the one size
// the tray draws it: premultiplied ARGB32, row after row, `side` pixels square.
struct TrayArtworkPixels {
    const unsigned int* pixels = nullptr;
    int side = 0;
};
// Empty for a name that has none.
TrayArtworkPixels trayArtworkPixels(std::string_view name);

// The artwork of that name ("MenuBarIcon") as an image over the compiled-in pixels, or none.
std::optional<QImage> trayArtwork(const QString& name);

}  // namespace kelvane
