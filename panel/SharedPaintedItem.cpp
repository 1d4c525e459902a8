// SPDX-License-Identifier: GPL-3.0-or-later
#include "SharedPaintedItem.h"

#include <QDataStream>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <memory>

namespace kelvane {

namespace {

// One painted picture, alive while a node shows it.
class SharedPicture {
public:
    SharedPicture(QByteArray key, QSGTexture* texture) : key_(std::move(key)), texture_(texture) {}
    ~SharedPicture();
    SharedPicture(const SharedPicture&) = delete;
    SharedPicture& operator=(const SharedPicture&) = delete;

    QSGTexture* texture() const { return texture_; }
    const QByteArray& key() const { return key_; }

private:
    QByteArray key_;
    QSGTexture* texture_;
};

// The pictures on screen, by window, style and size. Used where the scene graph renders
// (the render thread, or the GUI thread of the software scene graph).
struct PictureRegistry {
    QMutex mutex;
    QHash<QByteArray, std::weak_ptr<SharedPicture>> pictures;
};

PictureRegistry& registry() {
    static PictureRegistry* instance = new PictureRegistry;  // outlives every window
    return *instance;
}

SharedPicture::~SharedPicture() {
    {
        PictureRegistry& r = registry();
        QMutexLocker lock(&r.mutex);
        const auto found = r.pictures.constFind(key_);
        // A picture painted again after this one expired may have taken its place.
        if (found != r.pictures.cend() && found->expired()) r.pictures.erase(found);
    }
    delete texture_;
}

// Holds the picture for as long as the scene graph keeps the node.
class SharedPictureNode final : public QSGNode {
public:
    explicit SharedPictureNode(QSGImageNode* image) : image_(image) { appendChildNode(image); }
    QSGImageNode* image() const { return image_; }
    std::shared_ptr<SharedPicture> picture;

private:
    QSGImageNode* image_;
};

}  // namespace

int SharedPaintedItem::livePictures() {
    PictureRegistry& r = registry();
    QMutexLocker lock(&r.mutex);
    return static_cast<int>(r.pictures.size());
}

SharedPaintedItem::SharedPaintedItem(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents, true);
    setAntialiasing(true);
}

QSGNode* SharedPaintedItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
    auto* node = static_cast<SharedPictureNode*>(oldNode);
    QQuickWindow* win = window();
    // The size of a QQuickPaintedItem's image: the item's, rounded to whole pixels.
    const QSize size(qRound(width()), qRound(height()));
    if (!win || size.isEmpty()) {
        delete node;
        return nullptr;
    }
    const qreal dpr = win->effectiveDevicePixelRatio();
    QByteArray key;
    {
        QDataStream out(&key, QIODevice::WriteOnly);
        out << quintptr(win) << size << dpr << width() << height() << antialiasing() << smooth();
        writeStyle(out);
    }
    if (node && node->picture && node->picture->key() == key) return node;

    std::shared_ptr<SharedPicture> picture;
    PictureRegistry& r = registry();
    {
        QMutexLocker lock(&r.mutex);
        picture = r.pictures.value(key).lock();
    }
    if (!picture) {
        QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing, antialiasing());
            painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth());
            paint(&painter);
        }
        picture = std::make_shared<SharedPicture>(
            key, win->createTextureFromImage(image, QQuickWindow::TextureHasAlphaChannel));
        QMutexLocker lock(&r.mutex);
        r.pictures.insert(key, picture);
    }
    if (!node) {
        QSGImageNode* image = win->createImageNode();
        image->setOwnsTexture(false);
        node = new SharedPictureNode(image);
    }
    node->image()->setTexture(picture->texture());
    node->image()->setFiltering(smooth() ? QSGTexture::Linear : QSGTexture::Nearest);
    node->image()->setRect(QRectF(QPointF(0, 0), QSizeF(size)));
    // The previous picture goes once the node shows the new one.
    node->picture = std::move(picture);
    return node;
}

void SharedPaintedItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) update();
}

}  // namespace kelvane
