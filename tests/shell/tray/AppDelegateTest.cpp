// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

#include "RecordingFramework.h"
#include "shell/AppDelegate.h"

namespace kelvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kIdleTip = "Kelvane - double-click up to 6 sensors to show them here";

struct Shell {
    CallLog log;
    RecordingFramework framework{log};
    RecordingStore* store = nullptr;
    std::unique_ptr<AppDelegate> delegate;

    Shell() { build(); }
    void build() {
        auto recording = std::make_unique<RecordingStore>(log);
        store = recording.get();
        delegate = std::make_unique<AppDelegate>(framework, std::move(recording));
    }
    void launch() { delegate->applicationDidFinishLaunching(); }
    // One tick of the installed timer, then the main loop's next turn.
    void tick() {
        framework.lastTimer->fire();
        framework.runQueuedTasks();
    }
};

TEST(AppDelegateStartUp, RunsItsStepsInOrderAndRequestsNoRefresh) {
    Shell shell;
    EXPECT_THAT(shell.log.calls, IsEmpty()) << "constructing the delegate makes nothing but the popover";
    shell.launch();
    EXPECT_THAT(shell.log.calls,
                ElementsAre("framework.keepRunningWithoutWindows",
                            // configureStatusItem
                            "framework.newStatusItem", "framework.namedImage MenuBarIcon", "item.setImage 17x17 colour",
                            "item.setTitle ''", "item.setToolTip '" + kIdleTip + "'",
                            // configurePopover
                            "popover.setContentSize 462x690", "popover.setContentController",
                            // installRefreshTimer: medium rate
                            "timer1.schedule 3.000s tolerance 0.100s",
                            // updateStatusItemTitle: the empty title is not applied again, the tooltip is
                            "item.setToolTip '" + kIdleTip + "'"));
    EXPECT_TRUE(shell.delegate->lastStatusTitle().isEmpty());
    EXPECT_EQ(shell.delegate->lastStatusToolTip().toStdString(), kIdleTip);
}

TEST(AppDelegateStartUp, FallsBackToTheThermometerTemplateAndToABareItem) {
    Shell noIcon;
    noIcon.framework.hasMenuBarIcon = false;
    noIcon.store->title = QStringLiteral(" 45.50°");
    noIcon.launch();
    EXPECT_GE(noIcon.log.indexOf("framework.symbolImage thermometer.medium 'Kelvane'"), 0);
    EXPECT_GE(noIcon.log.indexOf("item.setImage 17x17 template"), 0);
    // A non-empty title is applied by configureStatusItem and once more by the first update.
    EXPECT_EQ(noIcon.log.count("item.setTitle ' 45.50°'"), 2);

    Shell bare;
    bare.framework.offersStatusItem = false;
    bare.launch();
    bare.log.clear();
    bare.delegate->updateStatusItemTitle(QStringLiteral(" 1200rpm"), QStringLiteral("tip"));
    bare.delegate->togglePopover();
    EXPECT_THAT(bare.log.calls, IsEmpty()) << "without an item every title update and click does nothing";
    EXPECT_TRUE(bare.delegate->lastStatusTitle().isEmpty());
}

TEST(AppDelegateStartUp, ObservesTheStoreOnlyOnceLaunched) {
    Shell shell;
    shell.store->postSamplingRate(SMCSamplingRate::fast);
    shell.store->postMenuBarReading({{"title", " 1°"}, {"tooltip", "t"}});
    EXPECT_THAT(shell.log.calls, IsEmpty());
    shell.launch();
    EXPECT_GE(shell.log.indexOf("timer1.schedule 1.000s tolerance 0.020s"), 0) << "the rate in force is read at start";
}

TEST(AppDelegateTimer, OneTimerAtATimeAndTheDecisionAtOnceOnARateChange) {
    Shell shell;
    shell.store->pinned = {"TC0P"};
    shell.launch();
    shell.log.clear();

    shell.store->postSamplingRate(SMCSamplingRate::fast);
    EXPECT_THAT(shell.log.calls,
                ElementsAre("timer1.invalidate", "timer2.schedule 1.000s tolerance 0.020s", "store.refreshMenuBarOnly"))
        << "the old timer goes before the new one, and the decision is taken directly, not queued";

    shell.store->postSamplingRate(SMCSamplingRate::medium);
    EXPECT_EQ(shell.framework.maxLiveTimers, 1);
    EXPECT_EQ(shell.framework.liveTimers, 1);
    EXPECT_TRUE(shell.framework.tasks.empty());
}

TEST(AppDelegateTimer, TickDecidesInAQueuedTask) {
    struct Case {
        bool popoverShown;
        std::vector<std::string> pinned;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {true, {"TC0P"}, {"store.refresh(forceDiscovery: false)"}},
        {true, {}, {"store.refresh(forceDiscovery: false)"}},
        {false, {"TC0P", "F0Ac"}, {"store.refreshMenuBarOnly"}},
        {false, {}, {}},
    };
    for (const Case& c : cases) {
        Shell shell;
        shell.store->pinned = c.pinned;
        shell.launch();
        if (c.popoverShown) shell.delegate->togglePopover();
        shell.log.clear();

        shell.framework.lastTimer->fire();
        EXPECT_THAT(shell.log.calls, ElementsAre("framework.runOnMainThread")) << "nothing inside the callback";
        shell.log.clear();
        shell.framework.runQueuedTasks();
        EXPECT_EQ(shell.log.calls, c.expected) << "shown " << c.popoverShown << ", pinned " << c.pinned.size();
    }
}

TEST(AppDelegateTimer, ATickAfterTheDelegateIsGoneDoesNothing) {
    Shell shell;
    shell.store->pinned = {"TC0P"};
    shell.launch();
    RecordingTimer* timer = shell.framework.lastTimer;
    timer->fire();  // queued, not yet run
    shell.delegate.reset();
    shell.log.clear();
    shell.framework.runQueuedTasks();
    EXPECT_THAT(shell.log.calls, IsEmpty());
}

TEST(AppDelegateTitle, AppliesTitleAndTooltipOnlyWhenTheyChange) {
    Shell shell;
    shell.store->title = QStringLiteral("stale");
    shell.launch();
    shell.log.clear();

    const QVariantMap pinned{{"title", " 45.50°"}, {"tooltip", "Kelvane • TC0P • CPU: 45.50 °C"}};
    shell.store->postMenuBarReading(pinned);
    shell.store->postMenuBarReading(pinned);
    EXPECT_THAT(shell.log.calls,
                ElementsAre("item.setTitle ' 45.50°'", "item.setToolTip 'Kelvane • TC0P • CPU: 45.50 °C'"));

    shell.log.clear();
    shell.store->postMenuBarReading({{"title", " 45.50°"}, {"tooltip", "another"}});
    EXPECT_THAT(shell.log.calls, ElementsAre("item.setToolTip 'another'")) << "a tooltip change alone";

    shell.log.clear();
    shell.store->title = QStringLiteral(" 1200rpm");
    shell.store->toolTip = QStringLiteral("from the store");
    shell.store->postMenuBarReading({});
    EXPECT_THAT(shell.log.calls, ElementsAre("item.setTitle ' 1200rpm'", "item.setToolTip 'from the store'"))
        << "no user info: the store's current texts";

    shell.log.clear();
    shell.store->title = QStringLiteral(" 12.56 V");
    shell.store->postMenuBarReading({{"title", 42}, {"tooltip", QStringList{"x"}}});
    EXPECT_THAT(shell.log.calls, ElementsAre("item.setTitle ' 12.56 V'")) << "values that are not strings";
}

TEST(AppDelegatePopover, OpensAsAStripUnderTheItemAndGrows) {
    Shell shell;
    shell.launch();
    shell.log.clear();

    shell.delegate->togglePopover(QPoint(5, 5));
    EXPECT_THAT(shell.log.calls,
                ElementsAre("store.refresh(forceDiscovery: false)", "popover.setContentSize 462x54",
                            "popover.show 1200,0 22x22", "popover.animate 462x690 160ms", "popover.focus"));
    EXPECT_EQ(shell.framework.screenAskedNear, QRect(1200, 0, 22, 22)) << "the screen of the status item";

    shell.log.clear();
    shell.framework.popover->finishAnimation();
    EXPECT_THAT(shell.log.calls, ElementsAre("popover.setContentSize 462x690", "popover.setWindowContentSize 462x690"));

    shell.log.clear();
    shell.delegate->togglePopover();
    EXPECT_THAT(shell.log.calls, ElementsAre("popover.close")) << "a click while open closes and reads nothing";
}

TEST(AppDelegatePopover, AnchorsAtTheClickWhereTheHostHidesTheItemsPlace) {
    for (const auto& [click, expected] : std::vector<std::pair<QPoint, std::string>>{
             {QPoint(640, 12), "popover.show 640,12 1x1"},
             {QPoint(), "popover.show 700,10 1x1"},                                 // no point: the cursor
             {QPoint(INT_MAX, INT_MAX), "popover.show 2147483647,2147483647 1x1"},  // a host may send anything
         }) {
        Shell shell;
        shell.framework.statusItemGeometry = QRect();
        shell.launch();
        shell.log.clear();
        shell.delegate->togglePopover(click);
        EXPECT_GE(shell.log.indexOf(expected), 0) << expected;
    }
}

TEST(AppDelegatePopover, ShowSensorsHangsFromTheItemAndNeverCloses) {
    struct Case {
        QRect geometry;
        std::optional<QPoint> lastClick;
        QPoint cursor;  // on the menu
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {QRect(1200, 0, 22, 22), std::nullopt, QPoint(1190, 60), "popover.show 1200,0 22x22"},
             // A host that keeps the item's place: where it was last clicked.
             {QRect(), QPoint(640, 12), QPoint(630, 60), "popover.show 640,12 1x1"},
             // Never clicked: the work area's edge nearest the menu, not the cursor on it.
             {QRect(), std::nullopt, QPoint(700, 60), "popover.show 700,24 1x1"},
             {QRect(), std::nullopt, QPoint(700, 850), "popover.show 700,900 1x1"},
         }) {
        Shell shell;
        shell.framework.statusItemGeometry = c.geometry;
        shell.launch();
        if (c.lastClick) {
            shell.delegate->togglePopover(*c.lastClick);
            shell.delegate->popover().close();
        }
        shell.framework.cursor = c.cursor;
        shell.log.clear();
        shell.delegate->showPopoverFromMenu();
        EXPECT_GE(shell.log.indexOf(c.expected), 0) << c.expected;

        // Again while it is open: it stays open.
        shell.log.clear();
        shell.delegate->showPopoverFromMenu();
        EXPECT_TRUE(shell.delegate->popover().isShown());
        EXPECT_LT(shell.log.indexOf("popover.close"), 0);
    }
}

TEST(AppDelegatePopover, ARightClickThePopoverTookShowsTheItemsMenu) {
    Shell shell;
    shell.launch();
    shell.delegate->togglePopover();
    shell.log.clear();
    emit shell.framework.popover->itemMenuRequested(QPoint(1205, 11));
    EXPECT_THAT(shell.log.calls, ElementsAre("item.showMenu 1205,11"));
}

TEST(AppDelegatePopover, WithoutAWindowTheFullSizeIsAppliedAndDetachedContentIsReinstalled) {
    Shell shell;
    shell.launch();
    shell.framework.popover->windowAvailable = false;
    shell.framework.popover->detachContentController();
    shell.log.clear();

    shell.delegate->togglePopover();
    EXPECT_THAT(shell.log.calls, ElementsAre("popover.setContentController", "store.refresh(forceDiscovery: false)",
                                             "popover.setContentSize 462x54", "popover.show 1200,0 22x22",
                                             "popover.setContentSize 462x690", "popover.focus"));
}

TEST(AppDelegatePopover, ResizesWithoutAnimationOnModeAndManualSizeChanges) {
    Shell shell;
    shell.launch();
    shell.log.clear();

    shell.store->manualHeight = 800;
    shell.store->postManualSize();
    EXPECT_THAT(shell.log.calls, ElementsAre("popover.setContentSize 462x795")) << "closed: only the stored size";

    shell.delegate->togglePopover();
    shell.log.clear();
    shell.store->manualHeight = 560;
    shell.store->postManualSize();
    shell.store->mode = SMCWindowDisplayMode::dynamic;
    for (int i = 0; i < 12; ++i)
        shell.store->all.push_back(reading("T" + std::to_string(i), i < 6 ? SMCCategory::cpu : SMCCategory::fans));
    shell.store->postDisplayMode();
    EXPECT_THAT(shell.log.calls, ElementsAre("popover.setContentSize 462x560", "popover.setWindowContentSize 462x560",
                                             "popover.setContentSize 462x795", "popover.setWindowContentSize 462x795"))
        << "no animation: the window takes the new size at once";
}

TEST(AppDelegateTearDown, RunsInOrderWithShutdownLast) {
    Shell shell;
    shell.launch();
    shell.delegate->togglePopover();
    shell.log.clear();

    shell.delegate->applicationWillTerminate();
    EXPECT_THAT(shell.log.calls, ElementsAre("timer1.invalidate", "popover.close", "popover.detachContentController",
                                             "framework.removeStatusItem", "store.shutdown"));
    EXPECT_FALSE(shell.delegate->hasRefreshTimer());
    EXPECT_EQ(shell.delegate->statusItem(), nullptr);

    shell.log.clear();
    shell.store->postSamplingRate(SMCSamplingRate::fast);
    shell.store->postMenuBarReading({{"title", " 9°"}});
    shell.store->postManualSize();
    shell.store->postDisplayMode();
    EXPECT_THAT(shell.log.calls, IsEmpty()) << "the observers went first";
}

TEST(AppDelegateStatusItem, QuitFromTheItemTerminatesAndTheCloseActionCloses) {
    Shell shell;
    shell.launch();
    shell.delegate->togglePopover();
    shell.log.clear();
    shell.framework.popover->closeAction();
    shell.framework.statusItem->chooseQuit();
    EXPECT_THAT(shell.log.calls, ElementsAre("popover.close", "framework.terminate"));
}

}  // namespace
}  // namespace kelvane::testing
