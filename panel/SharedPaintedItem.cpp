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

class SharedPicture;

// The pictures on screen of one window, by style and size. Used where the scene graph renders
// (the render thread, or the GUI thread of the software scene graph).
struct PictureRegistry {
    QMutex mutex;
    QHash<QByteArray, std::weak_ptr<SharedPicture>> pictures;
};

// One painted picture, alive while a node shows it. It holds its window's registry: the
// scene graph may free it after the window's own objects are gone.
class SharedPicture {
public:
    SharedPicture(std::shared_ptr<PictureRegistry> registry, QByteArray key, QSGTexture* texture)
        : registry_(std::move(registry)), key_(std::move(key)), texture_(texture) {}
    ~SharedPicture();
    SharedPicture(const SharedPicture&) = delete;
    SharedPicture& operator=(const SharedPicture&) = delete;

    QSGTexture* texture() const { return texture_; }
    const QByteArray& key() const { return key_; }

private:
    std::shared_ptr<PictureRegistry> registry_;
    QByteArray key_;
    QSGTexture* texture_;
};

SharedPicture::~SharedPicture() {
    if (registry_) {
        QMutexLocker lock(&registry_->mutex);
        const auto found = registry_->pictures.constFind(key_);
        // A picture painted again after this one expired may have taken its place.
        if (found != registry_->pictures.cend() && found->expired()) registry_->pictures.erase(found);
    }
    delete texture_;
}

// A window's registry, made on the GUI thread when an item enters the window and kept as long
// as the window (and the pictures still shown) lives.
class WindowPictures final : public QObject {
public:
    explicit WindowPictures(QQuickWindow* window) : QObject(window) {}
    const std::shared_ptr<PictureRegistry> registry = std::make_shared<PictureRegistry>();
};

WindowPictures* windowPictures(const QQuickWindow* window) {
    if (!window) return nullptr;
    // Not findChild: without a meta-object of its own, it would take any child for this one.
    for (QObject* child : window->children()) {
        if (auto* pictures = dynamic_cast<WindowPictures*>(child)) return pictures;
    }
    return nullptr;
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

int SharedPaintedItem::livePictures(const QQuickWindow* window) {
    const WindowPictures* held = windowPictures(window);
    if (!held) return 0;
    QMutexLocker lock(&held->registry->mutex);
    return static_cast<int>(held->registry->pictures.size());
}

void SharedPaintedItem::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemSceneChange) holdWindowPictures(value.window);
    QQuickItem::itemChange(change, value);
}

void SharedPaintedItem::holdWindowPictures(QQuickWindow* window) {
    if (window && !windowPictures(window)) new WindowPictures(window);
}

SharedPaintedItem::SharedPaintedItem(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents, true);
    setAntialiasing(true);
    // Made in a window's item, this one's scene change came while it was still a plain item.
    holdWindowPictures(window());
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
    const WindowPictures* held = windowPictures(win);
    const std::shared_ptr<PictureRegistry> registry = held ? held->registry : nullptr;
    if (registry) {
        QMutexLocker lock(&registry->mutex);
        picture = registry->pictures.value(key).lock();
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
            registry, key, win->createTextureFromImage(image, QQuickWindow::TextureHasAlphaChannel));
        if (registry) {
            QMutexLocker lock(&registry->mutex);
            registry->pictures.insert(key, picture);
        }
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
