// SPDX-License-Identifier: GPL-3.0-or-later
#include "HistoryGraph.h"

#include <QPainter>
#include <QPainterPath>
#include <QFontMetricsF>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "PanelModel.h"
#include "PanelTheme.h"
#include "store/ReadingHistory.h"

namespace kelvane {

HistoryGraph::HistoryGraph(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setOpaquePainting(false);
}

void HistoryGraph::setPanel(PanelModel* panel) {
    if (panel == panel_) return;
    panel_ = panel;
    emit changed();
    update();
}

void HistoryGraph::setKey(const QString& key) {
    if (key == key_) return;
    key_ = key;
    emit changed();
    update();
}

void HistoryGraph::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    emit changed();
    update();
}

void HistoryGraph::setRevision(int revision) {
    if (revision == revision_) return;
    revision_ = revision;
    emit changed();
    update();
}

namespace {

// The smallest span the scale shows for a kind of reading: a wobble of half a degree stays a wobble.
double minimumSpan(const std::string& unit) {
    if (unit == "\u00B0C") return 2;
    if (unit == "\u00B0F") return 3.6;
    if (unit == "RPM" || unit == "rpm") return 100;
    if (unit == "MHz") return 100;
    if (unit == "V" || unit == "A") return 0.1;
    if (unit == "W") return 1;
    if (unit == "%") return 5;
    if (unit == "mV" || unit == "mA" || unit == "mW" || unit == "mAh" || unit == "mWh") return 50;
    return 0;
}

// "62 \u00B0C", "1.25 V", "2300 rpm": a guide's value with its unit, as many decimals as the span needs.
std::string guideText(double value, double span, const std::string& unit) {
    const int decimals = span < 0.5 ? 2 : span < 5 ? 1 : 0;
    std::string text = fmt::format("{:.{}f}", value, decimals);
    if (text == "-0" || text == "-0.0" || text == "-0.00") text.erase(0, 1);
    if (unit.empty()) return text;
    return text + (unit == "\u00B0C" || unit == "\u00B0F" ? "" : " ") + (unit == "RPM" ? std::string("rpm") : unit);
}

}  // namespace

void HistoryGraph::paint(QPainter* painter) {
    const QRectF whole = boundingRect();
    if (whole.width() <= 40 || whole.height() <= 8) return;
    const std::string key = key_.toStdString();
    const ReadingHistory* history = panel_ ? panel_->history(key) : nullptr;
    const std::string unit = panel_ ? panel_->shownUnit(key) : std::string();

    // The scale's labels sit in a gutter at the left, the guides and values to its right.
    const QFont labelFont = PanelTheme().mono(whole.height() >= 80 ? 8 : 7, QFont::Bold);
    const QFontMetricsF metrics(labelFont);
    const double gutter = std::ceil(metrics.horizontalAdvance(QStringLiteral("-8888 rpm"))) + 4;
    const QRectF area = whole.adjusted(gutter, metrics.height() / 2 + 1, -1, -metrics.height() / 2 - 1);
    if (area.width() <= 2 || area.height() <= 2) return;
    const bool threeGuides = area.height() >= 48;
    std::vector<double> guides = threeGuides ? std::vector<double>{0.0, 0.5, 1.0} : std::vector<double>{0.0, 1.0};

    painter->setPen(QPen(QColor(255, 255, 255, 30), 1));
    for (double f : guides) {
        const double gy = std::round(area.top() + f * area.height()) + 0.5;
        painter->drawLine(QPointF(area.left(), gy), QPointF(area.right(), gy));
    }
    if (!history || history->sampleCount() == 0) return;

    const double now = panel_->clockSeconds();
    constexpr int n = ReadingHistory::bucketCount;
    struct Column {
        double low, high;
        bool empty;
        bool watched;  // after the first sample: an empty one there was not read
    };
    std::vector<Column> columns(n);
    const std::int64_t firstBucket = ReadingHistory::bucketNumber(history->firstSeconds());
    const std::int64_t nowBucket =
        std::max(ReadingHistory::bucketNumber(now), ReadingHistory::bucketNumber(history->firstSeconds()));
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -lowest;
    for (int i = 0; i < n; ++i) {
        const int age = n - 1 - i;  // oldest at the left
        const HistoryBucket b = history->bucket(now, age);
        auto& c = columns[static_cast<std::size_t>(i)];
        c = {b.empty() ? 0 : panel_->shownNumber(key, b.minimum), b.empty() ? 0 : panel_->shownNumber(key, b.maximum),
             b.empty(), nowBucket - age >= firstBucket};
        if (!b.empty()) {
            lowest = std::min(lowest, c.low);
            highest = std::max(highest, c.high);
        }
    }
    const auto limit = panel_->alertLimit(key);
    const bool hasLimit = limit.has_value();
    const double shownLimit = hasLimit ? panel_->shownNumber(key, limit.value_or(0)) : 0;
    const auto x = [&](int i) { return area.left() + area.width() * (i + 0.5) / n; };
    const double half = area.width() / n / 2;

    // Stretches since the first sample with none: not read (a closed panel), drawn as such.
    QPainterPath unwatched;
    for (int i = 0; i < n;) {
        const auto& c = columns[static_cast<std::size_t>(i)];
        if (!(c.empty && c.watched)) {
            ++i;
            continue;
        }
        int end = i;
        while (end < n && columns[static_cast<std::size_t>(end)].empty) ++end;
        // A bucket or two without a sample is the sampling's own jitter.
        if (end - i >= 3)
            unwatched.addRect(QRectF(QPointF(x(i) - half, area.top()), QPointF(x(end - 1) + half, area.bottom())));
        i = end;
    }
    if (!unwatched.isEmpty()) {
        painter->fillPath(unwatched, QColor(255, 255, 255, 14));
        painter->fillPath(unwatched, QBrush(QColor(255, 255, 255, 40), Qt::BDiagPattern));
        const QRectF box = unwatched.boundingRect();
        const QString label = QStringLiteral("not watched");
        if (box.width() > metrics.horizontalAdvance(label) + 6 && unwatched.elementCount() <= 5) {
            painter->setFont(labelFont);
            painter->setPen(QColor(255, 255, 255, 200));
            painter->drawText(box, Qt::AlignCenter, label);
        }
    }
    if (!std::isfinite(lowest)) return;

    // A limit near the values is drawn too; a far one would flatten them.
    if (hasLimit) {
        const double reach = std::max(highest - lowest, std::abs(shownLimit) * 0.05);
        if (shownLimit > highest && shownLimit - highest <= reach) highest = shownLimit;
        if (shownLimit < lowest && lowest - shownLimit <= reach) lowest = shownLimit;
    }
    // Room around the values, never less than the kind's smallest span; a flat line sits in the middle.
    double span = highest - lowest;
    const double pad = std::max(span * 0.12, std::max(std::abs(highest) * 0.01, 0.5));
    lowest -= pad;
    highest += pad;
    const double least = minimumSpan(unit);
    if (highest - lowest < least) {
        const double middle = (highest + lowest) / 2;
        lowest = middle - least / 2;
        highest = middle + least / 2;
    }
    span = highest - lowest;
    const auto y = [&](double v) { return area.bottom() - area.height() * (v - lowest) / span; };

    // The scale: each guide's value with its unit.
    painter->setFont(labelFont);
    painter->setPen(QColor(255, 255, 255, 190));
    for (double f : guides) {
        const double value = highest - f * span;
        const double gy = area.top() + f * area.height();
        const QRectF box(whole.left(), gy - metrics.height() / 2, gutter - 4, metrics.height());
        painter->drawText(box, Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(guideText(value, span, unit)));
    }

    QPainterPath band;
    QPainterPath line;
    for (int i = 0; i < n;) {
        if (columns[static_cast<std::size_t>(i)].empty) {
            ++i;
            continue;
        }
        int end = i;
        while (end < n && !columns[static_cast<std::size_t>(end)].empty) ++end;
        // One run of buckets with samples: maxima left to right, minima back.
        QPolygonF shape;
        for (int j = i; j < end; ++j)
            shape << QPointF(x(j) - (j == i ? half : 0), y(columns[static_cast<std::size_t>(j)].high));
        shape << QPointF(x(end - 1) + half, y(columns[static_cast<std::size_t>(end - 1)].high));
        shape << QPointF(x(end - 1) + half, y(columns[static_cast<std::size_t>(end - 1)].low));
        for (int j = end - 1; j >= i; --j)
            shape << QPointF(x(j) - (j == i ? half : 0), y(columns[static_cast<std::size_t>(j)].low));
        band.addPolygon(shape);
        band.closeSubpath();
        line.moveTo(x(i) - half, y(columns[static_cast<std::size_t>(i)].high));
        for (int j = i; j < end; ++j) line.lineTo(x(j), y(columns[static_cast<std::size_t>(j)].high));
        line.lineTo(x(end - 1) + half, y(columns[static_cast<std::size_t>(end - 1)].high));
        i = end;
    }
    QColor fill = color_;
    fill.setAlphaF(0.28f);
    painter->fillPath(band, fill);
    QColor stroke = color_;
    stroke.setAlphaF(0.95f);
    painter->setPen(QPen(stroke, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->drawPath(line);

    if (hasLimit && shownLimit >= lowest && shownLimit <= highest) {
        painter->setPen(QPen(QColor(255, 69, 58, 200), 1, Qt::DashLine));
        const double ly = std::round(y(shownLimit)) + 0.5;
        painter->drawLine(QPointF(area.left(), ly), QPointF(area.right(), ly));
    }
}

}  // namespace kelvane
