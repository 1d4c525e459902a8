// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the panel on a captured machine in a series of states and saves each as a PNG, to
// compare the drawing of two builds pixel by pixel. Run it on an X server.
//
//   panel_states_screenshot MACHINE.txt OUTPUT_DIR

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

#include <cstdio>
#include <functional>

#include "bridge/SMCBridge.h"
#include "bridge/replay/Dump.h"
#include "panel/PanelView.h"
#include "store/KelvaneStore.h"
#include "PanelToolSupport.h"

namespace {
QQuickItem* byName(QQuickItem* item, const QString& name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = byName(child, name)) return found;
    }
    return nullptr;
}

void collectRows(QQuickItem* item, std::vector<QQuickItem*>& out) {
    if (!item) return;
    if (item->property("rowValue").isValid() && item->isVisible()) out.push_back(item);
    for (QQuickItem* child : item->childItems()) collectRows(child, out);
}

QPoint at(QQuickItem* item, qreal x, qreal y) { return item->mapToScene(QPointF(x, y)).toPoint(); }

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MACHINE.txt OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    // A steady text cursor: the same pixels at every grab.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    using namespace kelvane;
    const auto dumped = paneltools::dumpNamed(argv[1]);
    if (!dumped) return 2;
    SMCBridge::setService(makeReplayedService(*dumped));
    SMCBridge::setRegistry(makeReplayedRegistry(*dumped));
    QDateTime now(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC);
    KelvaneStore store(
        makeMemoryPreferences(), nullptr, [&now] { return now; }, false);
    for (int step = 0; step < 3; ++step) {
        QSignalSpy done(&store, &KelvaneStore::refreshCompleted);
        store.refresh(step == 0);
        if (!done.wait(20000)) return 1;
        now = now.addSecs(1);
    }

    const QDir out(QString::fromLocal8Bit(argv[2]));
    paneltools::NoActions actions;
    QQuickView widget;
    widget.resize(462, 690);
    loadPanel(&widget, &store, &actions, QStringLiteral("https://www.paypal.com/donate/?x=1"),
              QStringLiteral("hello@kelvane.example"));
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget)) return 1;
    widget.requestActivate();
    if (!QTest::qWaitForWindowActive(&widget)) std::fprintf(stderr, "the window is not active\n");
    QWindow* window = &widget;
    QQuickItem* root = widget.rootObject();
    int failures = 0;
    const auto shot = [&](const char* name, int wait = 400) {
        QTest::qWait(wait);
        if (!widget.grabWindow().save(out.filePath(QString::fromLatin1(name) + ".png"))) ++failures;
    };
    QTest::mouseMove(window, QPoint(2, 2));
    shot("01-full");
    for (int h : {240, 380, 520}) {
        widget.resize(462, h);
        shot(qPrintable(QStringLiteral("02-height-%1").arg(h)));
    }
    widget.resize(462, 690);
    shot("03-full-again");

    std::vector<QQuickItem*> rows;
    collectRows(root, rows);
    if (rows.size() < 3) return 1;
    QQuickItem* row = rows[1];
    QTest::mouseMove(window, at(row, row->width() * 0.55, 4));
    shot("04-row-tooltip", 1200);
    // The pointer onto the tooltip itself, which lies over the rows below.
    QTest::mouseMove(window, at(row, row->width() * 0.55, row->height() + 30));
    shot("04b-over-row-tooltip", 1200);
    QQuickItem* hide = byName(row, "hideButton");
    QTest::mouseMove(window, at(hide, 10, 10));
    shot("05-hide-tooltip", 1200);
    QQuickItem* about = byName(root, "aboutButton");
    QTest::mouseMove(window, at(about, 12, 12));
    shot("06-about-tooltip", 1200);
    QTest::keyClick(window, Qt::Key_Escape);
    shot("06b-about-tooltip-escaped", 300);
    QTest::mouseClick(window, Qt::LeftButton, {}, at(about, 12, 12));
    shot("07-about", 600);
    QQuickItem* contact = byName(widget.contentItem(), "contactButton");
    if (contact) {
        QTest::mouseMove(window, at(contact, contact->width() / 2, contact->height() / 2));
        shot("08-about-contact-tooltip", 1200);
    }
    QTest::keyClick(window, Qt::Key_Escape);
    shot("09-about-escaped", 400);
    if (root->property("showAbout").toBool()) {
        std::fprintf(stderr, "Escape left the About popover open\n");
        QTest::mouseClick(window, Qt::LeftButton, {}, at(about, 12, 12));
    }
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);

    // The scroll bar: hovered, a press on its track, a drag of its handle, then idle again.
    QQuickItem* list = byName(root, "readingsList");
    const qreal right = list->width() - 4;
    QTest::mouseMove(window, at(list, right, list->height() - 30));
    shot("10-bar-hovered", 400);
    QTest::mousePress(window, Qt::LeftButton, {}, at(list, right, list->height() - 30));
    shot("11-bar-track-pressed", 100);
    QTest::mouseRelease(window, Qt::LeftButton, {}, at(list, right, list->height() - 30));
    shot("12-bar-track-released", 100);
    QTest::mousePress(window, Qt::LeftButton, {}, at(list, right, list->height() - 30));
    for (int dy = 0; dy <= 200; dy += 20) QTest::mouseMove(window, at(list, right, list->height() - 30 - dy), 10);
    shot("13-bar-dragging", 100);
    QTest::mouseRelease(window, Qt::LeftButton, {}, at(list, right, list->height() - 230));
    QTest::mouseMove(window, QPoint(60, 30));
    shot("14-bar-idle", 1200);
    QTest::mouseClick(window, Qt::LeftButton, {}, at(list, right, 40));
    QTest::mouseMove(window, QPoint(60, 30));
    shot("15-bar-track-top", 1200);

    root->setProperty("detailKey", rows[0]->property("key"));
    shot("16-detail", 500);
    QQuickItem* limit = byName(root, "alertLimit");
    if (limit) {
        QTest::mouseClick(window, Qt::LeftButton, {}, at(limit, 20, limit->height() / 2));
        QTest::keyClick(window, Qt::Key_End);
        QTest::keyClick(window, '5');
        QTest::keyClick(window, 'x');
        QTest::keyClick(window, Qt::Key_Left);
        shot("17-detail-editing", 300);
        QTest::keyClick(window, Qt::Key_Left, Qt::ShiftModifier);
        shot("18-detail-selected", 300);
        QTest::keyClick(window, Qt::Key_Return);
        shot("19-detail-enter", 300);
        QQuickItem* set = byName(root, "setAlert");
        QTest::mouseClick(window, Qt::LeftButton, {}, at(set, 5, 5));
        QTest::mouseMove(window, QPoint(60, 30));
        shot("20-detail-error", 1000);
        QTest::mouseClick(window, Qt::LeftButton, {}, at(limit, 20, limit->height() / 2));
        QTest::keyClick(window, Qt::Key_Escape);
        shot("21-detail-escaped", 500);
    }
    store.shutdown();
    return failures == 0 ? 0 : 1;
}
