// SPDX-License-Identifier: GPL-3.0-or-later
// Observers, the four notifications and their de-duplication.

#include "StoreTestSupport.h"

namespace kelvane::test {
namespace {

using StorePosts = StoreOverRecordedPreferences;

TEST_F(StorePosts, SamplingRatePostsItsValueOnlyWhenItChanges) {
    QSignalSpy posts(store.get(), &KelvaneStore::kelvaneSamplingRateChanged);
    QSignalSpy property(store.get(), &KelvaneStore::samplingRateChanged);
    store->setSamplingRate(SMCSamplingRate::medium);
    EXPECT_EQ(posts.count(), 0);
    EXPECT_EQ(recorder->writes, 0);

    store->setSamplingRate(SMCSamplingRate::fast);
    ASSERT_EQ(posts.count(), 1);
    EXPECT_EQ(posts.at(0).at(0).value<SMCSamplingRate>(), SMCSamplingRate::fast);
    EXPECT_EQ(property.count(), 1);
    EXPECT_EQ(recorder->value("KelvaneSamplingRate").toString(), "fast");
    EXPECT_EQ(recorder->writes, 1);

    store->setSamplingRateText("nonsense");  // from QML: unknown texts are ignored
    store->setSamplingRateText("fast");
    EXPECT_EQ(posts.count(), 1);
}

TEST_F(StorePosts, DisplayModePostsModeAndVisibleCountOnce) {
    giveReadings(smallMachine());
    const auto visible = static_cast<int>(store->readings().size());
    ASSERT_EQ(visible, 6);

    QSignalSpy posts(store.get(), &KelvaneStore::kelvaneDisplayModeChanged);
    store->setDisplayMode(SMCWindowDisplayMode::dynamic);
    ASSERT_EQ(posts.count(), 1);
    const QVariantMap info = posts.at(0).at(0).toMap();
    EXPECT_EQ(info.value("mode").toString(), "dynamic");
    EXPECT_EQ(info.value("visibleReadings").toInt(), visible);
    EXPECT_EQ(recorder->value("KelvaneWindowDisplayMode").toString(), "dynamic");

    store->postDisplayModeChanged();
    store->setDisplayMode(SMCWindowDisplayMode::dynamic);
    EXPECT_EQ(posts.count(), 1) << "nothing changed";

    // Hiding a row and showing all again resize the panel at once, not at the next full refresh.
    store->hideReading(store->readings().front());
    ASSERT_EQ(posts.count(), 2);
    EXPECT_EQ(posts.at(1).at(0).toMap().value("visibleReadings").toInt(), visible - 1);
    store->hideReading(store->readings().front());
    store->postDisplayModeChanged();
    EXPECT_EQ(posts.count(), 2) << "hiding it again changes nothing";
    store->unhideAllReadings();
    ASSERT_EQ(posts.count(), 3);
    EXPECT_EQ(posts.at(2).at(0).toMap().value("visibleReadings").toInt(), visible);
}

TEST_F(StorePosts, PinnedKeysAreSanitisedPersistedAndPosted) {
    QSignalSpy posts(store.get(), &KelvaneStore::kelvaneMenuBarReadingChanged);
    store->setMenuBarKeys({"A", "B", "C", "D", "E", "F", "G"});
    EXPECT_EQ(store->menuBarKeys(), (std::vector<std::string>{"A", "B", "C", "D", "E", "F"}));
    EXPECT_EQ(recorder->writes, 2) << "persisted once: the list and the single key";
    EXPECT_EQ(recorder->value("KelvaneMenuBarKeys").toStringList(), (QStringList{"A", "B", "C", "D", "E", "F"}));
    EXPECT_EQ(recorder->value("KelvaneMenuBarKey").toString(), "A");
    // No reading for any of them: the texts stay those of nothing pinned, so no post.
    EXPECT_EQ(posts.count(), 1) << "the first post carries the initial texts";

    store->setMenuBarKeys({});
    EXPECT_FALSE(recorder->value("KelvaneMenuBarKeys").isValid());
    EXPECT_FALSE(recorder->value("KelvaneMenuBarKey").isValid());
}

TEST_F(StorePosts, TitlePostsOnlyWhenTitleOrTooltipChange) {
    giveReadings(smallMachine());
    QSignalSpy posts(store.get(), &KelvaneStore::kelvaneMenuBarReadingChanged);
    const SMCReading tc0p = *std::find_if(store->readings().begin(), store->readings().end(),
                                          [](const SMCReading& r) { return r.key == "TC0P"; });
    const SMCReading fan = *std::find_if(store->readings().begin(), store->readings().end(),
                                         [](const SMCReading& r) { return r.key == "F0Ac"; });
    store->toggleMenuBarReading(tc0p);
    store->toggleMenuBarReading(fan);
    ASSERT_EQ(posts.count(), 2);
    const QVariantMap info = posts.at(1).at(0).toMap();
    EXPECT_EQ(info.value("title").toString(), QString::fromUtf8(" 45.50\u00B0  1200rpm"));
    EXPECT_EQ(info.value("tooltip").toString(),
              QString::fromUtf8("Kelvane \u2022 TC0P \u2022 CPU Proximity: 45.50 \u00B0C  |  "
                                "F0Ac \u2022 Fan 0: 1200 RPM"));
    store->postMenuBarReadingChanged();
    store->setMenuBarKeys(store->menuBarKeys());
    EXPECT_EQ(posts.count(), 2);
}

TEST_F(StorePosts, ManualSizeIsClampedAndAlwaysPosted) {
    QSignalSpy posts(store.get(), &KelvaneStore::kelvaneManualSizeChanged);
    const struct {
        double asked;
        double stored;
    } cases[] = {{300, 560}, {560, 560}, {5000, 1400}, {800.25, 800.25}};
    for (const auto& c : cases) {
        store->setManualPopoverHeight(c.asked);
        EXPECT_DOUBLE_EQ(store->manualPopoverHeight(), c.stored);
        EXPECT_DOUBLE_EQ(recorder->value("KelvaneManualPopoverHeight").toDouble(), c.stored);
        EXPECT_DOUBLE_EQ(posts.last().at(0).toMap().value("height").toDouble(), c.stored);
        EXPECT_DOUBLE_EQ(posts.last().at(0).toMap().value("width").toDouble(), 462);
    }
    const int writes = recorder->writes;
    const auto count = posts.count();
    store->setManualPopoverHeight(800.5);  // within half a point
    store->setManualPopoverHeight(800.25);
    EXPECT_EQ(posts.count(), count + 2);
    EXPECT_EQ(recorder->writes, writes);
}

}  // namespace
}  // namespace kelvane::test
