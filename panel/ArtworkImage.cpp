// SPDX-License-Identifier: GPL-3.0-or-later
#include "ArtworkImage.h"

#include <QDataStream>
#include <QPainter>
#include <QSvgRenderer>

#include "SoftShadow.h"

namespace kelvane {

ArtworkImage::ArtworkImage(QQuickItem* parent) : SharedPaintedItem(parent) {}

ArtworkImage::~ArtworkImage() = default;

void ArtworkImage::setSource(const QString& source) {
    if (source_ == source) return;
    source_ = source;
    // "qrc:/x" and ":/x" name the same resource.
    QString path = source;
    if (path.startsWith(QStringLiteral("qrc:"))) path = path.mid(3);
    renderer_ = std::make_unique<QSvgRenderer>(path);
    update();
    emit sourceChanged();
}

void ArtworkImage::setShadowColor(const QColor& color) {
    if (shadowColor_ == color) return;
    shadowColor_ = color;
    update();
    emit styleChanged();
}

void ArtworkImage::setShadowRadius(qreal radius) {
    if (shadowRadius_ == radius) return;
    shadowRadius_ = radius;
    update();
    emit styleChanged();
}

qreal ArtworkImage::overhang() const { return shadowColor_.alpha() ? shadowOverhang(shadowRadius_, {}) : 0; }

bool ArtworkImage::valid() const { return renderer_ && renderer_->isValid(); }

void ArtworkImage::paint(QPainter* painter) {
    if (!valid()) return;
    const qreal o = overhang();
    const QRectF box = QRectF(0, 0, width(), height()).adjusted(o, o, -o, -o);
    if (box.width() <= 0 || box.height() <= 0) return;
    QSizeF size = renderer_->defaultSize();
    if (size.isEmpty()) size = box.size();
    size.scale(box.size(), Qt::KeepAspectRatio);
    const QRectF target(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
    const auto content = [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        renderer_->render(&p, target);
    };
    paintWithShadow(painter, QSizeF(width(), height()), content, shadowColor_, shadowRadius_, {});
}

void ArtworkImage::writeStyle(QDataStream& out) const { out << source_ << shadowColor_ << shadowRadius_; }

}  // namespace kelvane
