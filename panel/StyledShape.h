// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QPointF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "SharedPaintedItem.h"

namespace kelvane {

// A rounded rectangle, capsule or circle filled with stacked linear, radial or solid layers,
// outlined with a (gradient) stroke, optionally casting a soft shadow. Drawn with QPainter so
// that it works on the software scene graph; like shapes of a window share one picture.
//
// The shape occupies the item inset by `overhang` (the room its shadow needs): anchor it with
// `anchors.margins: -overhang`.
//
// A layer of `fills` is one of
//   { color: c }
//   { colors: [c1, c2, ...], start: Qt.point(0, 0), end: Qt.point(1, 1) }  (unit points of the bounds)
//   { colors: [...], center: Qt.point(0, 0), startRadius: r0, endRadius: r1 }  (radii in points)
class StyledShape : public SharedPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Kind kind READ kind WRITE setKind NOTIFY styleChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY styleChanged)
    Q_PROPERTY(QVariantList fills READ fills WRITE setFills NOTIFY styleChanged)
    Q_PROPERTY(QVariantList strokeColors READ strokeColors WRITE setStrokeColors NOTIFY styleChanged)
    Q_PROPERTY(QPointF strokeStart READ strokeStart WRITE setStrokeStart NOTIFY styleChanged)
    Q_PROPERTY(QPointF strokeEnd READ strokeEnd WRITE setStrokeEnd NOTIFY styleChanged)
    Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY styleChanged)
    Q_PROPERTY(bool clipStroke READ clipStroke WRITE setClipStroke NOTIFY styleChanged)
    Q_PROPERTY(QColor shadowColor READ shadowColor WRITE setShadowColor NOTIFY styleChanged)
    Q_PROPERTY(qreal shadowRadius READ shadowRadius WRITE setShadowRadius NOTIFY styleChanged)
    Q_PROPERTY(QPointF shadowOffset READ shadowOffset WRITE setShadowOffset NOTIFY styleChanged)
    Q_PROPERTY(qreal overhang READ overhang NOTIFY styleChanged)

public:
    enum Kind { RoundedRect, Capsule, Circle };
    Q_ENUM(Kind)

    explicit StyledShape(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;

    Kind kind() const { return kind_; }
    void setKind(Kind kind);
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    QVariantList fills() const { return fills_; }
    void setFills(const QVariantList& fills);
    QVariantList strokeColors() const { return strokeColors_; }
    void setStrokeColors(const QVariantList& colors);
    QPointF strokeStart() const { return strokeStart_; }
    void setStrokeStart(QPointF point);
    QPointF strokeEnd() const { return strokeEnd_; }
    void setStrokeEnd(QPointF point);
    qreal strokeWidth() const { return strokeWidth_; }
    void setStrokeWidth(qreal width);
    bool clipStroke() const { return clipStroke_; }
    void setClipStroke(bool clip);
    QColor shadowColor() const { return shadowColor_; }
    void setShadowColor(const QColor& color);
    qreal shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(qreal radius);
    QPointF shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(QPointF offset);
    qreal overhang() const;

signals:
    void styleChanged();

protected:
    void writeStyle(QDataStream& out) const override;

private:
    void changed();

    Kind kind_ = RoundedRect;
    qreal radius_ = 0;
    QVariantList fills_;
    QVariantList strokeColors_;
    QPointF strokeStart_{0, 0};
    QPointF strokeEnd_{1, 1};
    qreal strokeWidth_ = 1;
    bool clipStroke_ = false;
    QColor shadowColor_ = Qt::transparent;
    qreal shadowRadius_ = 0;
    QPointF shadowOffset_{0, 0};
};

}  // namespace kelvane
