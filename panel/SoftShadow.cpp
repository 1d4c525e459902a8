// SPDX-License-Identifier: GPL-3.0-or-later
#include "SoftShadow.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kelvane {

qreal shadowOverhang(qreal blurRadius, QPointF offset) {
    if (blurRadius <= 0 && offset.isNull()) return 0;
    return std::ceil(2.5 * std::max<qreal>(blurRadius, 0) + std::max(std::abs(offset.x()), std::abs(offset.y())));
}

namespace {

// floor(n / d) for 0 <= n <= 255 * d, by one multiplication (exact while 255 * d * d < 2^32).
struct Divider {
    explicit Divider(std::uint32_t d) : divisor(d), factor(((std::uint64_t{1} << 32) + d - 1) / d) {}
    std::uint32_t operator()(std::uint32_t n) const {
        return divisor < 4096 ? static_cast<std::uint32_t>((n * factor) >> 32) : n / divisor;
    }
    std::uint32_t divisor;
    std::uint64_t factor;
};

}  // namespace

void blurAlpha(QImage& image, qreal radius) {
    if (radius <= 0 || image.isNull()) return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three boxes of half-width r have the variance r(r+1) of a gaussian of sigma `radius`.
    const int r = std::max(1, static_cast<int>(std::lround((std::sqrt(1.0 + 4.0 * radius * radius) - 1.0) / 2.0)));
    const int w = image.width();
    const int h = image.height();
    const Divider divide(static_cast<std::uint32_t>(2 * r + 1));
    const auto at = [w](int x, int y) { return static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x; };
    std::vector<std::uint8_t> alpha(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    std::vector<std::uint8_t> rows(alpha.size());
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) alpha[at(x, y)] = static_cast<std::uint8_t>(qAlpha(line[x]));
    }
    // Each pass is a box of width 2r+1 along the rows, then along the columns, with the
    // edges read as transparent. The columns run as sums over whole rows, in memory order.
    std::vector<std::uint32_t> columns(static_cast<std::size_t>(w));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* in = &alpha[at(0, y)];
            std::uint8_t* out = &rows[at(0, y)];
            std::uint32_t sum = 0;
            for (int i = 0; i <= r && i < w; ++i) sum += in[i];
            for (int i = 0; i < w; ++i) {
                out[i] = static_cast<std::uint8_t>(divide(sum));
                if (i - r >= 0) sum -= in[i - r];
                if (i + r + 1 < w) sum += in[i + r + 1];
            }
        }
        std::fill(columns.begin(), columns.end(), 0);
        for (int y = 0; y <= r && y < h; ++y) {
            for (int x = 0; x < w; ++x) columns[static_cast<std::size_t>(x)] += rows[at(x, y)];
        }
        for (int y = 0; y < h; ++y) {
            std::uint8_t* out = &alpha[at(0, y)];
            for (int x = 0; x < w; ++x)
                out[x] = static_cast<std::uint8_t>(divide(columns[static_cast<std::size_t>(x)]));
            if (y - r >= 0) {
                const std::uint8_t* leaving = &rows[at(0, y - r)];
                for (int x = 0; x < w; ++x) columns[static_cast<std::size_t>(x)] -= leaving[x];
            }
            if (y + r + 1 < h) {
                const std::uint8_t* entering = &rows[at(0, y + r + 1)];
                for (int x = 0; x < w; ++x) columns[static_cast<std::size_t>(x)] += entering[x];
            }
        }
    }
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = qRgba(0, 0, 0, alpha[at(x, y)]);
    }
}

void paintWithShadow(QPainter* painter, QSizeF size, const std::function<void(QPainter&)>& content,
                     const QColor& shadowColor, qreal blurRadius, QPointF offset) {
    if (shadowColor.alpha() == 0 || (blurRadius <= 0 && offset.isNull())) {
        content(*painter);
        return;
    }
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QSize pixels(static_cast<int>(std::ceil(size.width() * dpr)),
                       static_cast<int>(std::ceil(size.height() * dpr)));
    if (pixels.isEmpty()) return;
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHints(painter->renderHints());
        content(p);
    }
    QImage shadow = layer.copy();
    shadow.setDevicePixelRatio(1.0);
    blurAlpha(shadow, blurRadius * dpr);
    {
        QPainter tint(&shadow);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(shadow.rect(), shadowColor);
    }
    shadow.setDevicePixelRatio(dpr);
    painter->drawImage(offset, shadow);
    painter->drawImage(QPointF(0, 0), layer);
}

}  // namespace kelvane
