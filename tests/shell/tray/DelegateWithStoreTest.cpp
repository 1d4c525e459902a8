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
        const auto loaded = loadDump(qEnvironmentVariable("KELVANE_SOURCE_DIR").toStdString() +
                                     "/resources/samples/intel-mac.smcdump");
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

    // A tick with the popover closed starts the store's pinned-keys pass.
    QSignalSpy done(store, &KelvaneStore::lastUpdatedChanged);
    framework.lastTimer->fire();
    EXPECT_EQ(done.count(), 0);
    framework.runQueuedTasks();
    EXPECT_TRUE(done.wait(10000)) << "the pinned-keys pass ran and finished";
    EXPECT_FALSE(store->isLoading()) << "not a full refresh";

    store->toggleMenuBarReading(first);
    EXPECT_EQ(log.count("item.setTitle ''"), 1) << "unpinning clears the title";
}

TEST_F(DelegateWithStore, RateModeAndHeightChangesReachTimerAndPopover) {
    store->setSamplingRate(SMCSamplingRate::fast);
    EXPECT_THAT(log.calls, ::testing::ElementsAre("timer1.invalidate", "timer2.schedule 1.000s tolerance 0.020s"));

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
