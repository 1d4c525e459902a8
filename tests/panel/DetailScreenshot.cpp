// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the panel on the sample Intel Mac with a reading's detail open, after 15 minutes
// of history, and saves it as a PNG: the README's screenshot. Run it on an X server
// (scripts/screenshot-detail.sh starts Xvfb for it).
//
//   panel_detail_screenshot SAMPLE.smcdump OUTPUT.png

#include <QApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <cstdio>

#include "bridge/SMCBridge.h"
#include "bridge/replay/Dump.h"
#include "panel/PanelModel.h"
#include "panel/PanelView.h"
#include "store/KelvaneStore.h"
#include "PanelToolSupport.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SAMPLE.smcdump OUTPUT.png\n", argv[0]);
        return 2;
    }
    using namespace kelvane;
    const auto dumped = paneltools::dumpNamed(argv[1]);
    if (!dumped) return 2;
    SMCDump dump = *dumped;
    QDateTime now(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC);
    KelvaneStore store(
        makeMemoryPreferences(), nullptr, [&now] { return now; }, false);
    store.setAlert("TC0P", AlertRule{AlertDirection::above, 70, 10});
    // A load that rises and falls back over 15 minutes at the fast rate, with some jitter.
    unsigned noise = 12345;
    for (int step = 0; step < 900; ++step) {
        const double t = step / 899.0;
        noise = noise * 1103515245u + 12345u;
        const double jitter = static_cast<double>((noise >> 16) % 1000) / 1000.0 * 2.5;
        const double celsius = 50 + 17 * std::exp(-std::pow((t - 0.55) / 0.16, 2)) + 4 * t + jitter;
        for (DumpKey& key : dump.keys) {
            if (key.key != "TC0P") continue;
            const auto raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(celsius * 256));
            key.bytes = {static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw & 0xFF)};
        }
        SMCBridge::setService(makeReplayedService(dump));
        SMCBridge::setRegistry(makeReplayedRegistry(dump));
        QSignalSpy done(&store, &KelvaneStore::refreshCompleted);
        store.refresh(step == 0);
        if (!done.wait(20000)) return 1;
        now = now.addSecs(1);
    }

    paneltools::NoActions actions;
    QQuickView widget;
    widget.resize(462, 690);
    loadPanel(&widget, &store, &actions, {}, {});
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget)) return 1;
    widget.rootObject()->setProperty("detailKey", QStringLiteral("TC0P"));
    QTest::qWait(400);
    const QImage image = widget.grabWindow();
    if (!image.save(QString::fromLocal8Bit(argv[2]))) return 1;
    store.shutdown();
    return 0;
}
