#include "HistoryGraph.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "PanelModel.h"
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

void HistoryGraph::paint(QPainter* painter) {
    const QRectF area = boundingRect().adjusted(1, 3, -1, -3);
    if (area.width() <= 2 || area.height() <= 2) return;

    // Faint guides: top, middle and bottom.
    painter->setPen(QPen(QColor(255, 255, 255, 22), 1));
    for (double f : {0.0, 0.5, 1.0}) {
        const double y = std::round(area.top() + f * area.height()) + 0.5;
        painter->drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    }
    if (!panel_) return;
    const std::string key = key_.toStdString();
    const ReadingHistory* history = panel_->history(key);
    if (!history || history->sampleCount() == 0) return;

    const double now = panel_->clockSeconds();
    constexpr int n = ReadingHistory::bucketCount;
    struct Column {
        double low, high;
        bool empty;
    };
    std::vector<Column> columns(n);
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -lowest;
    for (int i = 0; i < n; ++i) {
        const HistoryBucket b = history->bucket(now, n - 1 - i);  // oldest at the left
        columns[static_cast<std::size_t>(i)] = {b.empty() ? 0 : panel_->shownNumber(key, b.minimum),
                                                b.empty() ? 0 : panel_->shownNumber(key, b.maximum), b.empty()};
        if (!b.empty()) {
            lowest = std::min(lowest, columns[static_cast<std::size_t>(i)].low);
            highest = std::max(highest, columns[static_cast<std::size_t>(i)].high);
        }
    }
    const auto limit = panel_->alertLimit(key);
    const bool hasLimit = limit.has_value();
    const double shownLimit = hasLimit ? panel_->shownNumber(key, limit.value_or(0)) : 0;
    if (!std::isfinite(lowest)) return;
    // A limit near the values is drawn too; a far one would flatten them.
    if (hasLimit) {
        const double reach = std::max(highest - lowest, std::abs(shownLimit) * 0.05);
        if (shownLimit > highest && shownLimit - highest <= reach) highest = shownLimit;
        if (shownLimit < lowest && lowest - shownLimit <= reach) lowest = shownLimit;
    }
    // Room around the values; a flat line sits in the middle.
    double span = highest - lowest;
    const double pad = std::max(span * 0.12, std::max(std::abs(highest) * 0.01, 0.5));
    lowest -= pad;
    highest += pad;
    span = highest - lowest;
    const auto x = [&](int i) { return area.left() + area.width() * (i + 0.5) / n; };
    const auto y = [&](double v) { return area.bottom() - area.height() * (v - lowest) / span; };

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
        const double half = area.width() / n / 2;
        for (int j = i; j < end; ++j) shape << QPointF(x(j) - (j == i ? half : 0), y(columns[static_cast<std::size_t>(j)].high));
        shape << QPointF(x(end - 1) + half, y(columns[static_cast<std::size_t>(end - 1)].high));
        shape << QPointF(x(end - 1) + half, y(columns[static_cast<std::size_t>(end - 1)].low));
        for (int j = end - 1; j >= i; --j) shape << QPointF(x(j) - (j == i ? half : 0), y(columns[static_cast<std::size_t>(j)].low));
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
