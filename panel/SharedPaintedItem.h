// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QQuickItem>

class QDataStream;
class QPainter;
class QQuickWindow;

namespace kelvane {

// An item painted with QPainter whose picture depends only on its style and size. Items of one
// window with the same style and size share one picture, painted once: a list of like rows holds
// a handful of images rather than one per row, and a size seen before costs nothing.
//
// Painted like a QQuickPaintedItem (an image of the item's size rounded to whole pixels,
// transparent, antialiased), so the two draw alike.
class SharedPaintedItem : public QQuickItem {
    Q_OBJECT

public:
    explicit SharedPaintedItem(QQuickItem* parent = nullptr);

    virtual void paint(QPainter* painter) = 0;

    // The pictures alive in `window`.
    static int livePictures(const QQuickWindow* window);

protected:
    // Writes everything paint() depends on besides the size; an item that cannot say writes
    // something unique to itself.
    virtual void writeStyle(QDataStream& out) const = 0;

    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    // On the GUI thread: the window's registry of pictures, made with its first such item.
    static void holdWindowPictures(QQuickWindow* window);
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
};

}  // namespace kelvane
