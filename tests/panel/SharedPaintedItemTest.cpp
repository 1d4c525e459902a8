// SPDX-License-Identifier: GPL-3.0-or-later
// Shapes that share pictures: like shapes of a window share one, a change of style or size
// paints a new one (never a stale picture), and pictures go with the items that showed them.
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "panel/StyledShape.h"

namespace kelvane {
namespace {

QVariantList solid(const QColor& color) { return {QVariantMap{{QStringLiteral("color"), color}}}; }

class SharedPicturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        window = std::make_unique<QQuickWindow>();
        window->resize(120, 60);
        window->setColor(Qt::black);
        for (int i = 0; i < 3; ++i) {
            auto* shape = new StyledShape(window->contentItem());
            shape->setPosition(QPointF(i * 40, 0));
            shape->setSize(QSizeF(30, 20));
            shape->setFills(solid(Qt::red));
            shapes.push_back(shape);
        }
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // The colour in the middle of a shape, as drawn.
    QColor drawn(StyledShape* shape) {
        const QImage image = window->grabWindow();
        return image.pixelColor(shape->mapToScene(QPointF(15, 10)).toPoint());
    }

    std::unique_ptr<QQuickWindow> window;
    std::vector<StyledShape*> shapes;
};

TEST_F(SharedPicturesTest, LikeShapesShareAPictureAndChangesPaintANewOne) {
    for (StyledShape* shape : shapes) EXPECT_EQ(drawn(shape), QColor(Qt::red));
    EXPECT_EQ(SharedPaintedItem::livePictures(window.get()), 1);

    // Every property of the style counts: a changed one is drawn, the others keep theirs.
    shapes[1]->setFills(solid(Qt::blue));
    EXPECT_EQ(drawn(shapes[1]), QColor(Qt::blue));
    EXPECT_EQ(drawn(shapes[0]), QColor(Qt::red));
    EXPECT_EQ(SharedPaintedItem::livePictures(window.get()), 2);
    shapes[2]->setFills(solid(Qt::blue) + solid(Qt::green));
    EXPECT_EQ(drawn(shapes[2]), QColor(Qt::green));
    EXPECT_EQ(drawn(shapes[1]), QColor(Qt::blue));
    EXPECT_EQ(SharedPaintedItem::livePictures(window.get()), 3);

    // A new size is a new picture; the one of the old size goes when nothing shows it.
    shapes[1]->setSize(QSizeF(34, 20));
    EXPECT_EQ(drawn(shapes[1]), QColor(Qt::blue));
    EXPECT_EQ(SharedPaintedItem::livePictures(window.get()), 3);

    for (StyledShape* shape : shapes) delete shape;
    shapes.clear();
    (void)window->grabWindow();
    EXPECT_EQ(SharedPaintedItem::livePictures(window.get()), 0);
}

// As QML makes them: without a parent, then put in a window. Each window keeps its own pictures.
TEST_F(SharedPicturesTest, ShapesPutInAWindowLaterShareItsPicturesAndNoOtherWindows) {
    auto* later = new StyledShape;
    later->setSize(QSizeF(30, 20));
    later->setFills(solid(Qt::red));
    later->setPosition(QPointF(0, 30));
    later->setParentItem(window->contentItem());
    shapes.push_back(later);
    EXPECT_EQ(drawn(later), QColor(Qt::red));
    EXPECT_EQ(SharedPaintedItem::livePictures(window.get()), 1);

    QQuickWindow other;
    other.resize(80, 40);
    for (int i = 0; i < 2; ++i) {
        auto* elsewhere = new StyledShape;
        elsewhere->setSize(QSizeF(30, 20));
        elsewhere->setFills(solid(Qt::red));
        elsewhere->setPosition(QPointF(i * 40, 0));
        elsewhere->setParentItem(other.contentItem());
    }
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    (void)other.grabWindow();
    EXPECT_EQ(SharedPaintedItem::livePictures(&other), 1);
    EXPECT_EQ(SharedPaintedItem::livePictures(window.get()), 1);
}

}  // namespace
}  // namespace kelvane
