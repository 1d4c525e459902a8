// SPDX-License-Identifier: GPL-3.0-or-later
// A control under the pointer when the panel closes is hovered no longer when it opens again
// (its tooltip would come back with the pointer elsewhere).

#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickItem>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include "shell/PopoverWindow.h"

namespace kelvane {
namespace {

// Shows a popover holding a small QML item that reports whether it is hovered, moves the pointer
// onto it, closes the popover and shows it again elsewhere. Hover must be false after closing and
// still false after reopening. application() has to run before any window is made, and later calls
// return the same object.
QApplication& application() {
    // Static because QApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "popover_hover_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit, Qt's own statics (the pointing devices) may already be gone.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

TEST(PopoverHover, EndsWhenThePanelCloses) {
    application();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString qml = dir.filePath("Hover.qml");
    {
        QFile file(qml);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("import QtQuick\nItem { property alias hovered: hover.hovered; HoverHandler { id: hover } }\n");
    }
    QtPopover popover(
        [&](QSize size) -> QWindow* {
            auto* window = new QQuickWindow;
            window->resize(size);
            auto* engine = new QQmlEngine(window);
            QQmlComponent component(engine, QUrl::fromLocalFile(qml));
            auto* item = qobject_cast<QQuickItem*>(component.create());
            item->setParent(window);
            // The engine becomes the item's child so that it outlives the item's own destructor;
            // as the window's earlier child it would be deleted first.
            engine->setParent(item);
            // setParent() settles ownership only; this call puts the item into the scene.
            item->setParentItem(window->contentItem());
            item->setSize(QSizeF(size));
            return window;
        },
        nullptr, PopoverStyle::popup);
    popover.setContentController([] {});
    popover.setContentSize(QSizeF(300, 300));
    popover.show(QRect(QPoint(200, 10), QPoint(200, 10)));
    auto* content = qobject_cast<QQuickWindow*>(popover.content());
    ASSERT_TRUE(content);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(content));
    ASSERT_EQ(content->contentItem()->childItems().size(), 1);
    QQuickItem* root = content->contentItem()->childItems().front();

    QTest::mouseMove(content, QPoint(150, 150));
    // Proves that hover works at all, or the checks for false below would pass without meaning.
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->property("hovered").toBool(); }))
        << "the pointer over the panel hovers it";

    popover.close();
    // Delivers events that closing may have queued.
    QCoreApplication::processEvents();
    EXPECT_FALSE(root->property("hovered").toBool()) << "still hovered after the panel closed";

    popover.show(QRect(QPoint(900, 10), QPoint(900, 10)));
    // Uses the same pointer as before, so the window must survive close().
    ASSERT_TRUE(QTest::qWaitForWindowExposed(content));
    EXPECT_FALSE(root->property("hovered").toBool()) << "hovered again on reopening";
}

}  // namespace
}  // namespace kelvane
