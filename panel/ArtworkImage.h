// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "SharedPaintedItem.h"

class QSvgRenderer;

namespace kelvane {

// An SVG of the resource library scaled to fit the item (inset by `overhang`, the room its
// shadow needs), optionally casting a soft shadow of its own silhouette.
class ArtworkImage : public SharedPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QColor shadowColor READ shadowColor WRITE setShadowColor NOTIFY styleChanged)
    Q_PROPERTY(qreal shadowRadius READ shadowRadius WRITE setShadowRadius NOTIFY styleChanged)
    Q_PROPERTY(qreal overhang READ overhang NOTIFY styleChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY sourceChanged)

public:
    explicit ArtworkImage(QQuickItem* parent = nullptr);
    ~ArtworkImage() override;

    void paint(QPainter* painter) override;

    QString source() const { return source_; }
    void setSource(const QString& source);
    QColor shadowColor() const { return shadowColor_; }
    void setShadowColor(const QColor& color);
    qreal shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(qreal radius);
    qreal overhang() const;
    bool valid() const;

signals:
    void sourceChanged();
    void styleChanged();

protected:
    void writeStyle(QDataStream& out) const override;

private:
    QString source_;
    std::unique_ptr<QSvgRenderer> renderer_;
    QColor shadowColor_ = Qt::transparent;
    qreal shadowRadius_ = 0;
};

}  // namespace kelvane
