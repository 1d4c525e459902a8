// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's first opening inside one process, in phases: loading and creating the view
// (makePanelWindow at the opening strip's size, as the popover makes it), its first
// frame, and a grow to full size in ten drawn steps. Prints milliseconds (wall clock, and CPU of the whole process);
// each run is a cold first opening, so run it several times.
//   panel-load-timer SAMPLE.smcdump
#include <QApplication>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <ctime>
#include <memory>

#include "bridge/SMCBridge.h"
#include "bridge/replay/Dump.h"
#include "panel/PanelView.h"
#include "store/KelvaneStore.h"
#include "tests/panel/PanelToolSupport.h"

namespace {
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double ms(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SAMPLE.smcdump\n", argv[0]);
        return 2;
    }
    using namespace kelvane;
    const auto dumped = paneltools::dumpNamed(argv[1]);
    if (!dumped) return 2;
    SMCBridge::setService(makeReplayedService(*dumped));
    SMCBridge::setRegistry(makeReplayedRegistry(*dumped));
    KelvaneStore store(makeMemoryPreferences(), nullptr, KelvaneStore::Clock{}, false);
    QSignalSpy done(&store, &KelvaneStore::refreshCompleted);
    store.refresh(true);
    if (!done.wait(20000)) return 1;

    paneltools::NoActions actions;
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = cpuMs();
    std::unique_ptr<QQuickWindow> window(makePanelWindow(QSize(462, 54), &store, &actions));
    if (!window) return 1;
    const double created = ms(timer);
    const double cpuCreated = cpuMs() - cpuStart;
    bool framed = false;
    QObject::connect(window.get(), &QQuickWindow::afterRendering, [&] { framed = true; });
    window->show();
    if (!QTest::qWaitFor([&] { return framed; }, 5000)) return 1;
    const double frame = ms(timer) - created;
    const double cpuFrame = cpuMs() - cpuStart - cpuCreated;
    QElapsedTimer grow;
    grow.start();
    for (int step = 1; step <= 10; ++step) {
        framed = false;
        window->resize(462, 54 + (690 - 54) * step / 10);
        if (!QTest::qWaitFor([&] { return framed; }, 5000)) return 1;
    }
    std::printf("created %.1f (cpu %.1f) first frame %.1f (cpu %.1f) grow, 10 frames %.1f ms\n", created, cpuCreated,
                frame, cpuFrame, ms(grow));
    return 0;
}
