#include "SoftShadow.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelvane {

qreal shadowOverhang(qreal blurRadius, QPointF offset) {
    if (blurRadius <= 0 && offset.isNull()) return 0;
    return std::ceil(2.5 * std::max<qreal>(blurRadius, 0) + std::max(std::abs(offset.x()), std::abs(offset.y())));
}

namespace {

// One box pass of width 2r+1 over a line of alpha values (edges read as transparent).
void boxLine(const std::vector<int>& in, std::vector<int>& out, int r) {
    const int n = static_cast<int>(in.size());
    const int width = 2 * r + 1;
    long sum = 0;
    for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < n) ? in[static_cast<std::size_t>(i)] : 0;
    for (int i = 0; i < n; ++i) {
        out[static_cast<std::size_t>(i)] = static_cast<int>(sum / width);
        const int leaving = i - r;
        const int entering = i + r + 1;
        if (leaving >= 0) sum -= in[static_cast<std::size_t>(leaving)];
        if (entering < n) sum += in[static_cast<std::size_t>(entering)];
    }
}

}  // namespace

void blurAlpha(QImage& image, qreal radius) {
    if (radius <= 0 || image.isNull()) return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three boxes of half-width r have the variance r(r+1) of a gaussian of sigma `radius`.
    const int r = std::max(1, static_cast<int>(std::lround((std::sqrt(1.0 + 4.0 * radius * radius) - 1.0) / 2.0)));
    const int w = image.width();
    const int h = image.height();
    std::vector<int> alpha(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) alpha[static_cast<std::size_t>(y * w + x)] = qAlpha(line[x]);
    }
    std::vector<int> in;
    std::vector<int> out;
    for (int pass = 0; pass < 3; ++pass) {
        in.resize(static_cast<std::size_t>(w));
        out.resize(static_cast<std::size_t>(w));
        for (int y = 0; y < h; ++y) {
            std::copy_n(alpha.begin() + y * w, w, in.begin());
            boxLine(in, out, r);
            std::copy_n(out.begin(), w, alpha.begin() + y * w);
        }
        in.resize(static_cast<std::size_t>(h));
        out.resize(static_cast<std::size_t>(h));
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y) in[static_cast<std::size_t>(y)] = alpha[static_cast<std::size_t>(y * w + x)];
            boxLine(in, out, r);
            for (int y = 0; y < h; ++y) alpha[static_cast<std::size_t>(y * w + x)] = out[static_cast<std::size_t>(y)];
        }
    }
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a = std::clamp(alpha[static_cast<std::size_t>(y * w + x)], 0, 255);
            line[x] = qRgba(0, 0, 0, a);
        }
    }
}

void paintWithShadow(QPainter* painter, QSizeF size, const std::function<void(QPainter&)>& content,
                     const QColor& shadowColor, qreal blurRadius, QPointF offset) {
    if (shadowColor.alpha() == 0 || (blurRadius <= 0 && offset.isNull())) {
        content(*painter);
        return;
    }
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QSize pixels(static_cast<int>(std::ceil(size.width() * dpr)), static_cast<int>(std::ceil(size.height() * dpr)));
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
