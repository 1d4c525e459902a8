// SPDX-License-Identifier: GPL-3.0-or-later
// The delegate over the real store, reading a replayed machine: the store's
// notifications reach the status item, the timer and the popover.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include "RecordingFramework.h"
#include "bridge/SMCBridge.h"
#include "bridge/replay/Dump.h"
#include "shell/AppDelegate.h"
#include "shell/DelegateStore.h"
#include "store/KelvaneStore.h"
#include "store/Preferences.h"

namespace kelvane::testing {
namespace {

using ::testing::HasSubstr;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "tray_delegate_store_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

class DelegateWithStore : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        const auto loaded =
            loadDump(qEnvironmentVariable("KELVANE_SOURCE_DIR").toStdString() + "/resources/samples/intel-mac.smcdump");
        ASSERT_TRUE(loaded.dump) << loaded.error.text();
        SMCBridge::setService(makeReplayedService(*loaded.dump));
        SMCBridge::setRegistry(makeReplayedRegistry(*loaded.dump));

        // A clock that moves a second on each reading, so every finished pass shows.
        auto clock = [t = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC)]() mutable {
            t = t.addSecs(1);
            return t;
        };
        auto owned = std::make_unique<KelvaneStore>(makeMemoryPreferences(), nullptr, clock, /*startRefresh=*/false);
        store = owned.get();
        delegate = std::make_unique<AppDelegate>(framework, std::make_unique<KelvaneDelegateStore>(std::move(owned)));
        delegate->applicationDidFinishLaunching();

        QSignalSpy loaded_(store, &KelvaneStore::readingsChanged);
        store->refresh(true);
        ASSERT_TRUE(loaded_.wait(10000)) << "the replayed machine gave no readings";
        ASSERT_FALSE(store->readings().empty());
        log.clear();
    }
    void TearDown() override {
        if (delegate) delegate->applicationWillTerminate();
        delegate.reset();
        SMCBridge::setService(nullptr);
        SMCBridge::setRegistry(nullptr);
    }

    CallLog log;
    RecordingFramework framework{log};
    KelvaneStore* store = nullptr;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(DelegateWithStore, PinningAReadingShowsItsCompactValueAndTooltip) {
    const SMCReading first = store->readings().front();
    store->toggleMenuBarReading(first);
    const std::string title = store->menuBarTitle();
    ASSERT_FALSE(title.empty());
    EXPECT_EQ(log.count("item.setTitle '" + title + "'"), 1);
    EXPECT_THAT(delegate->lastStatusToolTip().toStdString(), HasSubstr(first.key + " • "));

    // With the popover closed the store's worker times the pinned tick: no timer here, and
    // lastUpdated waits for the opening.
    EXPECT_FALSE(delegate->hasRefreshTimer());
    EXPECT_TRUE(store->closedTickRunning());
    QSignalSpy updated(store, &KelvaneStore::lastUpdatedChanged);
    QSignalSpy ticked(store, &KelvaneStore::refreshCompleted);
    store->setClosedTickPeriod(std::chrono::milliseconds(20));
    ASSERT_TRUE(ticked.wait(10000)) << "the worker's first tick tells the main thread";
    EXPECT_FALSE(store->isLoading()) << "not a full refresh";
    EXPECT_EQ(updated.count(), 0);

    // Opening takes the tick back: the worker stops, lastUpdated is brought up to date, the timer runs.
    delegate->togglePopover(QPoint(10, 10));
    EXPECT_FALSE(store->closedTickRunning());
    EXPECT_EQ(updated.count(), 1);
    EXPECT_TRUE(delegate->hasRefreshTimer());
    delegate->popover().close();
    EXPECT_TRUE(store->closedTickRunning()) << "closing gives it back";
    EXPECT_FALSE(delegate->hasRefreshTimer());

    store->toggleMenuBarReading(first);
    EXPECT_EQ(log.count("item.setTitle ''"), 1) << "unpinning clears the title";
}

TEST_F(DelegateWithStore, RateModeAndHeightChangesReachTimerAndPopover) {
    // Closed, the store times the tick and restarts it at the new rate; open, the timer does.
    store->setSamplingRate(SMCSamplingRate::fast);
    EXPECT_TRUE(log.calls.empty());
    delegate->togglePopover(QPoint(10, 10));
    EXPECT_EQ(log.count("timer1.schedule 1.000s tolerance 0.020s"), 1);
    store->setSamplingRate(SMCSamplingRate::medium);
    EXPECT_EQ(log.count("timer2.schedule 3.000s tolerance 0.100s"), 1);
    delegate->popover().close();

    log.clear();
    store->setManualPopoverHeight(5000);
    EXPECT_THAT(log.calls, ::testing::ElementsAre("popover.setContentSize 462x795"));

    log.clear();
    store->setManualPopoverHeight(560);
    store->setDisplayMode(SMCWindowDisplayMode::dynamic);
    ASSERT_EQ(log.calls.size(), 2u);
    const QSizeF expected = calculatedPopoverSize(framework.screenFrame, 560, SMCWindowDisplayMode::dynamic,
                                                  store->readings(), store->hiddenKeys());
    EXPECT_EQ(log.calls[1], "popover.setContentSize " + text(expected));
    EXPECT_GT(expected.height(), 560) << "the replayed machine has enough readings to grow the panel";
}

}  // namespace
}  // namespace kelvane::testing
