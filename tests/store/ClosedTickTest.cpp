// SPDX-License-Identifier: GPL-3.0-or-later
// The pinned tick while the panel is closed, timed by the thread that reads it, over the
// real store: it tells the main thread only when something shown may have changed, and
// every tick still reaches the history and the alerts.
#include <QElapsedTimer>

#include <condition_variable>
#include <mutex>

#include "StoreTestSupport.h"
#include "bridge/WatchedRead.h"

#include <fmt/format.h>

namespace kelvane::test {
namespace {

using namespace std::chrono_literals;

SMCReading temperature(double celsius) {
    return reading("TC0P", fmt::format("{:.2f}", celsius), celsius, "\u00B0C", SMCCategory::cpu, "CPU Proximity");
}
SMCReading fan(double rpm) {
    return reading("F0Ac", fmt::format("{:.0f}", rpm), rpm, "RPM", SMCCategory::fans, "Fan 0");
}

// A source that can be made to block in its read until released. Its read is watched as
// the sysfs sources' are: once given up as hung, later reads refuse it at once.
class BlockingSource : public ListedSource {
public:
    SourcePass read(const std::set<std::string>* keys) override { return ListedSource::read(keys); }
    SourcePass readWatched(const std::set<std::string>* keys, ReadWatch& reads) override {
        const WatchedRead watched(reads, "blocking source");
        if (!watched.allowed()) {
            SourcePass refused;
            if (keys) refused.notAnswering.assign(keys->begin(), keys->end());
            return refused;
        }
        {
            std::unique_lock lock(mutex_);
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
            --waiting_;
        }
        return ListedSource::read(keys);
    }
    void block() {
        const std::lock_guard lock(mutex_);
        open_ = false;
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool awaitWaiter() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return waiting_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int waiting_ = 0;
};

class ClosedTickTest : public ::testing::Test {
protected:
    ClosedTickTest() : machine(std::make_shared<NoSMCService>()) { source->set({temperature(45.5), fan(1200)}); }
    // The real clock: each tick's samples and holds are timed as they were read.
    std::unique_ptr<KelvaneStore> makeStore() {
        auto store = std::make_unique<KelvaneStore>(makeMemoryPreferences(), ReadingSources{{source}}, nullptr,
                                                    KelvaneStore::Clock{}, false);
        store->refresh(true);
        EXPECT_TRUE(awaitCompletion(*store, true));
        store->setClosedTickPeriod(20ms);
        return store;
    }
    static std::uint64_t samplesOf(const KelvaneStore& store, const std::string& key) {
        const ReadingHistory* history = store.history().find(key);
        return history ? history->sampleCount() : 0;
    }

    ScopedSMC machine;
    std::shared_ptr<BlockingSource> source = std::make_shared<BlockingSource>();
};

TEST_F(ClosedTickTest, AChangedValueReachesTheTitleAnUnchangedOnePostsNothing) {
    auto store = makeStore();
    store->setMenuBarKeys({"TC0P", "F0Ac"});
    const std::string before = store->menuBarTitle();
    QSignalSpy posts(store.get(), &KelvaneStore::kelvaneMenuBarReadingChanged);
    QSignalSpy told(store.get(), &KelvaneStore::refreshCompleted);
    QSignalSpy updated(store.get(), &KelvaneStore::lastUpdatedChanged);
    const std::uint64_t samplesBefore = samplesOf(*store, "TC0P");

    store->setClosedTickTimed(true);
    EXPECT_TRUE(store->closedTickRunning());
    ASSERT_TRUE(told.wait(10000)) << "the first tick always tells";
    const int reads = source->reads();
    // Many ticks with nothing changed: the main thread is not woken, nothing is posted.
    QTest::qWait(300);
    EXPECT_GE(source->reads() - reads, 5) << "the worker goes on ticking";
    EXPECT_EQ(told.count(), 1);
    EXPECT_EQ(posts.count(), 0);
    EXPECT_EQ(store->menuBarTitle(), before);

    source->set({temperature(47.25), fan(1200)});
    ASSERT_TRUE(awaitCount(posts, 1));
    EXPECT_EQ(posts.at(0).at(0).toMap().value("title").toString().toStdString(), " 47.25\u00B0  1200rpm");
    EXPECT_EQ(store->menuBarTitle(), " 47.25\u00B0  1200rpm");
    EXPECT_EQ(updated.count(), 0) << "brought up to date only at the opening";

    // Giving the tick back takes in every tick kept, and brings lastUpdated up to date.
    const QDateTime lastFull = store->lastUpdated();
    store->setClosedTickTimed(false);
    EXPECT_FALSE(store->closedTickRunning());
    EXPECT_EQ(updated.count(), 1);
    EXPECT_GT(store->lastUpdated(), lastFull);
    EXPECT_GE(samplesOf(*store, "TC0P") - samplesBefore, static_cast<std::uint64_t>(source->reads() - reads))
        << "the history saw every tick, told or not";
    const int stopped = source->reads();
    QTest::qWait(100);
    EXPECT_EQ(source->reads(), stopped) << "nothing ticks once given back";
}

TEST_F(ClosedTickTest, AlertsAndNotAnsweringStayCorrectWhileClosed) {
    auto store = makeStore();
    store->setMenuBarKeys({"F0Ac"});
    store->setAlert("TC0P", AlertRule{AlertDirection::above, 50, 0.15});
    QSignalSpy fired(store.get(), &KelvaneStore::kelvaneAlertFired);
    QSignalSpy posts(store.get(), &KelvaneStore::kelvaneMenuBarReadingChanged);
    store->setClosedTickTimed(true);

    // The alerted reading is read though not pinned; its condition holds long enough: it fires once.
    source->set({temperature(55), fan(1200)});
    ASSERT_TRUE(awaitCount(fired, 1));
    EXPECT_EQ(fired.at(0).at(0).toMap().value("key").toString(), "TC0P");
    EXPECT_EQ(store->activeAlertKeys(), std::vector<std::string>{"TC0P"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->statusToolTip().find("55") != std::string::npos; }, 10000))
        << "the alert that holds is in the tooltip with its value";
    source->set({temperature(56), fan(1200)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->statusToolTip().find("56") != std::string::npos; }, 10000))
        << "and follows it";

    // Back below the limit by the margin: the alert no longer holds, and may fire again later.
    source->set({temperature(40), fan(1200)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->activeAlertKeys().empty(); }, 10000));
    source->set({temperature(60), fan(1200)});
    ASSERT_TRUE(awaitCount(fired, 2));

    // A pinned reading that stops answering leaves the title, and is back when it answers.
    const qsizetype postsBefore = posts.count();
    source->set({temperature(60)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->isNotAnswering("F0Ac"); }, 10000));
    EXPECT_GT(posts.count(), postsBefore);
    EXPECT_EQ(store->menuBarTitle(), "");
    source->set({temperature(60), fan(1300)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->isNotAnswering("F0Ac"); }, 10000));
    EXPECT_EQ(store->menuBarTitle(), " 1300rpm");
}

TEST_F(ClosedTickTest, RatePinsAndAlertsRestartItAndOnlyWatchedReadingsTick) {
    auto store = makeStore();
    store->setClosedTickPeriod(0ms);  // the sampling rate's: 3 s, then 1 s
    store->setClosedTickTimed(true);
    EXPECT_FALSE(store->closedTickRunning()) << "nothing pinned, nothing watched";
    store->setMenuBarKeys({"TC0P"});
    EXPECT_TRUE(store->closedTickRunning());
    int reads = source->reads();
    QTest::qWait(1500);
    EXPECT_EQ(source->reads(), reads) << "at 3 s, no tick yet";
    store->setSamplingRate(SMCSamplingRate::fast);
    QTest::qWait(1500);
    EXPECT_GE(source->reads() - reads, 1) << "restarted at 1 s";

    store->setClosedTickPeriod(20ms);
    store->setAlert("F0Ac", AlertRule{AlertDirection::below, 100, 10});
    store->setMenuBarKeys({});
    EXPECT_TRUE(store->closedTickRunning()) << "an alert alone is watched";
    QSignalSpy told(store.get(), &KelvaneStore::refreshCompleted);
    ASSERT_TRUE(told.wait(10000));
    EXPECT_EQ(store->menuBarTitle(), "");
    store->clearAlert("F0Ac");
    EXPECT_FALSE(store->closedTickRunning());
    reads = source->reads();
    QTest::qWait(100);
    EXPECT_EQ(source->reads(), reads);
}

TEST_F(ClosedTickTest, AReadStuckPastTheDeadlineDoesNotStopTheTick) {
    auto store = makeStore();
    store->setPassDeadline(200ms);
    store->setMenuBarKeys({"TC0P"});
    source->block();
    store->setClosedTickTimed(true);
    ASSERT_TRUE(source->awaitWaiter());
    // Given up at its deadline: the next thread's tick refuses the hung read and says so.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->isNotAnswering("TC0P"); }, 10000));
    EXPECT_EQ(store->menuBarTitle(), "");
    EXPECT_TRUE(store->closedTickRunning());
    // Once the read returns, the reading answers again.
    source->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->isNotAnswering("TC0P"); }, 10000));
    EXPECT_EQ(store->menuBarTitle(), " 45.50\u00B0");
}

TEST_F(ClosedTickTest, ShutdownJoinsTheWorkerAsleepAndLeavesOneStuckInARead) {
    {
        auto store = makeStore();
        store->setClosedTickPeriod(10s);
        store->setMenuBarKeys({"TC0P"});
        store->setClosedTickTimed(true);
        QElapsedTimer timer;
        timer.start();
        store->shutdown();
        EXPECT_FALSE(store->closedTickRunning());
        store.reset();
        EXPECT_LT(timer.elapsed(), 2000) << "the sleeping worker is woken, not waited for";
    }
    auto store = makeStore();
    store->setPassDeadline(200ms);
    store->setMenuBarKeys({"TC0P"});
    source->block();
    store->setClosedTickTimed(true);
    ASSERT_TRUE(source->awaitWaiter());
    QElapsedTimer timer;
    timer.start();
    store->shutdown();
    store.reset();
    // A hang check, not a speed goal: without it this waits for the read, that is for ever.
    EXPECT_LT(timer.elapsed(), 5000);
    source->release();
    // The abandoned thread ends once its read returns, touching nothing of the store.
    ASSERT_TRUE(QTest::qWaitFor([&] { return source.use_count() == 1; }, 10000));
}

}  // namespace
}  // namespace kelvane::test
