// SPDX-License-Identifier: GPL-3.0-or-later
#include "StyledShape.h"

#include <QDataStream>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <vector>

#include "SoftShadow.h"

namespace kelvane {

namespace {

std::vector<QColor> colorsOf(const QVariant& value) {
    std::vector<QColor> colors;
    for (const QVariant& v : value.toList()) colors.push_back(v.value<QColor>());
    return colors;
}

template <class Gradient>
void setEvenStops(Gradient& gradient, const std::vector<QColor>& colors) {
    if (colors.size() == 1) {
        gradient.setColorAt(0, colors.front());
        gradient.setColorAt(1, colors.front());
        return;
    }
    for (std::size_t i = 0; i < colors.size(); ++i) {
        gradient.setColorAt(static_cast<qreal>(i) / static_cast<qreal>(colors.size() - 1), colors[i]);
    }
}

QPointF unitPoint(const QRectF& r, QPointF p) { return {r.left() + p.x() * r.width(), r.top() + p.y() * r.height()}; }

QBrush brushOf(const QVariantMap& layer, const QRectF& bounds) {
    if (layer.contains(QStringLiteral("color"))) return QBrush(layer.value(QStringLiteral("color")).value<QColor>());
    const auto colors = colorsOf(layer.value(QStringLiteral("colors")));
    if (colors.empty()) return Qt::NoBrush;
    if (layer.contains(QStringLiteral("center"))) {
        const QPointF center = unitPoint(bounds, layer.value(QStringLiteral("center")).toPointF());
        const qreal r0 = layer.value(QStringLiteral("startRadius")).toReal();
        const qreal r1 = std::max(layer.value(QStringLiteral("endRadius")).toReal(), r0 + 0.01);
        QRadialGradient gradient(center, r1, center, r0);
        setEvenStops(gradient, colors);
        return QBrush(gradient);
    }
    const QPointF start = unitPoint(bounds, layer.value(QStringLiteral("start"), QPointF(0, 0)).toPointF());
    const QPointF end = unitPoint(bounds, layer.value(QStringLiteral("end"), QPointF(0, 1)).toPointF());
    QLinearGradient gradient(start, end);
    setEvenStops(gradient, colors);
    return QBrush(gradient);
}

}  // namespace

StyledShape::StyledShape(QQuickItem* parent) : SharedPaintedItem(parent) {}

qreal StyledShape::overhang() const {
    qreal stroke = clipStroke_ || strokeColors_.isEmpty() ? 0 : std::ceil(strokeWidth_ / 2);
    return std::max(stroke, shadowOverhang(shadowColor_.alpha() ? shadowRadius_ : 0,
                                           shadowColor_.alpha() ? shadowOffset_ : QPointF()));
}

void StyledShape::paint(QPainter* painter) {
    const qreal o = overhang();
    const QRectF bounds = QRectF(0, 0, width(), height()).adjusted(o, o, -o, -o);
    if (bounds.width() <= 0 || bounds.height() <= 0) return;

    QPainterPath path;
    const qreal shortest = std::min(bounds.width(), bounds.height());
    switch (kind_) {
        case RoundedRect: {
            const qreal r = std::clamp<qreal>(radius_, 0, shortest / 2);
            path.addRoundedRect(bounds, r, r);
            break;
        }
        case Capsule: path.addRoundedRect(bounds, shortest / 2, shortest / 2); break;
        case Circle: {
            const QPointF c = bounds.center();
            path.addEllipse(c, shortest / 2, shortest / 2);
            break;
        }
    }

    const auto content = [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        for (const QVariant& v : fills_) {
            const QBrush brush = brushOf(v.toMap(), bounds);
            if (brush.style() != Qt::NoBrush) p.fillPath(path, brush);
        }
        const auto strokes = colorsOf(strokeColors_);
        if (!strokes.empty() && strokeWidth_ > 0) {
            QBrush brush;
            if (strokes.size() == 1) {
                brush = QBrush(strokes.front());
            } else {
                QLinearGradient gradient(unitPoint(bounds, strokeStart_), unitPoint(bounds, strokeEnd_));
                setEvenStops(gradient, strokes);
                brush = QBrush(gradient);
            }
            p.save();
            if (clipStroke_) p.setClipPath(path);
            p.strokePath(path, QPen(brush, strokeWidth_));
            p.restore();
        }
    };
    paintWithShadow(painter, QSizeF(width(), height()), content, shadowColor_, shadowRadius_, shadowOffset_);
}

void StyledShape::writeStyle(QDataStream& out) const {
    out << static_cast<int>(kind_) << radius_ << fills_ << strokeColors_ << strokeStart_ << strokeEnd_ << strokeWidth_
        << clipStroke_ << shadowColor_ << shadowRadius_ << shadowOffset_;
}

void StyledShape::changed() {
    update();
    emit styleChanged();
}

void StyledShape::setKind(Kind kind) {
    if (kind_ == kind) return;
    kind_ = kind;
    changed();
}

void StyledShape::setRadius(qreal radius) {
    if (qFuzzyCompare(radius_, radius)) return;
    radius_ = radius;
    changed();
}

void StyledShape::setFills(const QVariantList& fills) {
    if (fills_ == fills) return;
    fills_ = fills;
    changed();
}

void StyledShape::setStrokeColors(const QVariantList& colors) {
    if (strokeColors_ == colors) return;
    strokeColors_ = colors;
    changed();
}

void StyledShape::setStrokeStart(QPointF point) {
    if (strokeStart_ == point) return;
    strokeStart_ = point;
    changed();
}

void StyledShape::setStrokeEnd(QPointF point) {
    if (strokeEnd_ == point) return;
    strokeEnd_ = point;
    changed();
}

void StyledShape::setStrokeWidth(qreal width) {
    if (qFuzzyCompare(strokeWidth_, width)) return;
    strokeWidth_ = width;
    changed();
}

void StyledShape::setClipStroke(bool clip) {
    if (clipStroke_ == clip) return;
    clipStroke_ = clip;
    changed();
}

void StyledShape::setShadowColor(const QColor& color) {
    if (shadowColor_ == color) return;
    shadowColor_ = color;
    changed();
}

void StyledShape::setShadowRadius(qreal radius) {
    if (qFuzzyCompare(shadowRadius_, radius)) return;
    shadowRadius_ = radius;
    changed();
}

void StyledShape::setShadowOffset(QPointF offset) {
    if (shadowOffset_ == offset) return;
    shadowOffset_ = offset;
    changed();
}

}  // namespace kelvane
