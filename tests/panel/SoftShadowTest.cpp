// SPDX-License-Identifier: GPL-3.0-or-later
// The soft shadow's blur against a plain three-box blur written the obvious way: the fast
// one must give the same alpha, pixel for pixel, on shapes, noise and tiny images.
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "panel/SoftShadow.h"

namespace kelvane {
namespace {

std::vector<int> referenceBlur(const QImage& image, int r) {
    const int w = image.width();
    const int h = image.height();
    std::vector<int> a(static_cast<std::size_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) a[static_cast<std::size_t>(y * w + x)] = qAlpha(image.pixel(x, y));
    const auto box = [r](std::vector<int> in) {
        const int n = static_cast<int>(in.size());
        std::vector<int> out(in.size());
        for (int i = 0; i < n; ++i) {
            int sum = 0;
            for (int k = i - r; k <= i + r; ++k) sum += (k >= 0 && k < n) ? in[static_cast<std::size_t>(k)] : 0;
            out[static_cast<std::size_t>(i)] = sum / (2 * r + 1);
        }
        return out;
    };
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            const auto row = box(std::vector<int>(a.begin() + y * w, a.begin() + (y + 1) * w));
            std::copy(row.begin(), row.end(), a.begin() + y * w);
        }
        for (int x = 0; x < w; ++x) {
            std::vector<int> column(static_cast<std::size_t>(h));
            for (int y = 0; y < h; ++y) column[static_cast<std::size_t>(y)] = a[static_cast<std::size_t>(y * w + x)];
            column = box(column);
            for (int y = 0; y < h; ++y) a[static_cast<std::size_t>(y * w + x)] = column[static_cast<std::size_t>(y)];
        }
    }
    return a;
}

QImage roundedShape(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 30, 40, 230));
    p.drawRoundedRect(QRectF(6.5, 6.5, w - 13, h - 13), 14, 14);
    return image;
}

QImage noise(int w, int h) {
    std::mt19937 random(7);
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int a = static_cast<int>(random() % 256);
            image.setPixel(x, y, qRgba(0, 0, 0, a));
        }
    return image;
}

TEST(SoftShadow, BlurGivesTheAlphaOfThreePlainBoxPasses) {
    struct Case {
        const char* name;
        QImage image;
        qreal radius;
    };
    const Case cases[] = {
        {"card", roundedShape(120, 90), 4},         {"noise", noise(37, 23), 2.5},
        {"narrower than the box", noise(3, 40), 6}, {"one pixel", noise(1, 1), 4},
        {"wide blur", roundedShape(60, 60), 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int r =
            std::max(1, static_cast<int>(std::lround((std::sqrt(1.0 + 4.0 * c.radius * c.radius) - 1.0) / 2.0)));
        const std::vector<int> expected = referenceBlur(c.image, r);
        QImage blurred = c.image;
        blurAlpha(blurred, c.radius);
        ASSERT_EQ(blurred.size(), c.image.size());
        int mismatches = 0;
        for (int y = 0; y < blurred.height(); ++y)
            for (int x = 0; x < blurred.width(); ++x)
                if (qAlpha(blurred.pixel(x, y)) != expected[static_cast<std::size_t>(y * blurred.width() + x)])
                    ++mismatches;
        EXPECT_EQ(mismatches, 0);
    }
}

}  // namespace
}  // namespace kelvane
