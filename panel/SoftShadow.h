// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>

#include <functional>

class QPainter;

namespace kelvane {

// How far a shadow of this blur radius and offset reaches beyond its shape.
qreal shadowOverhang(qreal blurRadius, QPointF offset);

// Blurs the alpha channel of an ARGB32 premultiplied image in place (three box passes,
// close to a gaussian of sigma `radius` pixels).
void blurAlpha(QImage& image, qreal radius);

// Draws `content` (painting in item coordinates of size `size`) with a soft shadow beneath it:
// the content's own silhouette, tinted `shadowColor`, blurred by `blurRadius` and moved by `offset`.
void paintWithShadow(QPainter* painter, QSizeF size, const std::function<void(QPainter&)>& content,
                     const QColor& shadowColor, qreal blurRadius, QPointF offset);

}  // namespace kelvane
