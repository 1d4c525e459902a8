// Observers, the four notifications and their de-duplication, pinning and hiding.

#include "StoreTestSupport.h"

namespace kelvane::test {
namespace {

class StorePosts : public ::testing::Test {
protected:
    StorePosts() {
        auto prefs = std::make_unique<RecordingPreferences>();
        recorder = prefs.get();
        store = std::make_unique<KelvaneStore>(std::move(prefs), nullptr, KelvaneStore::Clock{}, false);
    }
    // Puts readings in place through a pinned-keys pass, as the running app does.
    void giveReadings(const std::vector<TestKey>& keys) {
        installSources(std::make_shared<TestSMCService>(keys));
        store->refresh(true);
        ASSERT_TRUE(awaitCompletion(*store, true));
    }

    RecordingPreferences* recorder = nullptr;
    std::unique_ptr<KelvaneStore> store;
};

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

TEST_F(StorePosts, PinningAndHidingFollowTheirRules) {
    giveReadings(smallMachine());
    std::vector<SMCReading> all = store->readings();
    ASSERT_EQ(all.size(), 6u);
    auto key = [&](const char* k) {
        return *std::find_if(all.begin(), all.end(), [&](const SMCReading& r) { return r.key == k; });
    };

    // Pin order is the order of pinning; a seventh pin drops the oldest.
    store->setMenuBarKeys({"A", "B", "C", "D", "E", "TC0P"});
    store->toggleMenuBarReading(key("VC0C"));
    EXPECT_EQ(store->menuBarKeys(), (std::vector<std::string>{"B", "C", "D", "E", "TC0P", "VC0C"}));
    store->toggleMenuBarReading(key("TC0P"));
    EXPECT_EQ(store->menuBarKeys(), (std::vector<std::string>{"B", "C", "D", "E", "VC0C"}));

    // Hiding a pinned reading unpins it; hiding it again writes no hidden keys but still unpins.
    store->hideReading(key("VC0C"));
    EXPECT_EQ(store->hiddenKeys(), std::set<std::string>{"VC0C"});
    EXPECT_EQ(store->menuBarKeys(), (std::vector<std::string>{"B", "C", "D", "E"}));
    store->setMenuBarKeys({"VC0C"});
    const int writes = recorder->writes;
    store->hideReading(key("VC0C"));
    EXPECT_TRUE(store->menuBarKeys().empty());
    EXPECT_EQ(recorder->value("KelvaneHiddenKeys").toStringList(), QStringList{"VC0C"});
    EXPECT_EQ(recorder->writes, writes) << "only the pin entries were removed";

    // A key with white space is pinned and hidden under the trimmed key.
    SMCReading spaced = key("TC1C");
    spaced.key = " TC1C\n";
    store->toggleMenuBarReading(spaced);
    EXPECT_EQ(store->menuBarKeys(), std::vector<std::string>{"TC1C"});
    store->hideReading(spaced);
    EXPECT_TRUE(store->hiddenKeys().contains("TC1C"));

    // Unhiding everything keeps pins as they are; with nothing hidden it does nothing.
    store->unhideAllReadings();
    EXPECT_TRUE(store->hiddenKeys().empty());
    EXPECT_FALSE(recorder->value("KelvaneHiddenKeys").isValid());
    const int removals = recorder->removals;
    store->unhideAllReadings();
    EXPECT_EQ(recorder->removals, removals);
}

struct TitleCase {
    const char* name;
    std::vector<SMCReading> pinned;
    const char* title;
    const char* tooltip;
};

TEST_F(StorePosts, TitleAndTooltipTexts) {
    const TitleCase cases[] = {
        {"nothing pinned", {}, "", "Kelvane - double-click up to 6 sensors to show them here"},
        {"temperature and fan",
         {reading("TC0P", "45.50", 45.5, "\u00B0C", SMCCategory::cpu, "CPU"),
          reading("F0Ac", "1200", 1200, "RPM", SMCCategory::fans, "Fan")},
         " 45.50\u00B0  1200rpm", "Kelvane \u2022 TC0P \u2022 CPU: 45.50 \u00B0C  |  F0Ac \u2022 Fan: 1200 RPM"},
        {"frequency and voltage",
         {reading("CF0C", "800", 800, "MHz"), reading("VC0C", "12.56", 12.56, "V")},
         " 800MHz  12.56 V", "Kelvane \u2022 CF0C \u2022 Sensor: 800 MHz  |  VC0C \u2022 Sensor: 12.56 V"},
        {"value already ends with its unit", {reading("TC0P", "45\u00B0C", 45, "\u00B0C")}, " 45\u00B0",
         "Kelvane \u2022 TC0P \u2022 Sensor: 45\u00B0C"},
        {"long text cut to twelve characters",
         {reading("NCPU", "Intel(R) Core(TM) i7", std::nullopt, "")}, " Intel(R) Cor",
         "Kelvane \u2022 NCPU \u2022 Sensor: Intel(R) Core(TM) i7"},
        {"cut counts user-perceived characters",
         {reading("NCPU", "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301\U0001F1E9\U0001F1EA\U0001F1E9\U0001F1EAxyz",
                  std::nullopt, "")},
         " e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301\U0001F1E9\U0001F1EA\U0001F1E9\U0001F1EAxyz", nullptr},
        {"thirteen characters are cut",
         {reading("NCPU", "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301\U0001F1E9\U0001F1EA\U0001F1E9\U0001F1EAxyzw",
                  std::nullopt, "")},
         " e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301\U0001F1E9\U0001F1EA\U0001F1E9\U0001F1EAxyz", nullptr},
    };
    for (const TitleCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KelvaneStore::menuBarTitle(c.pinned), c.title);
        if (c.tooltip != nullptr) {
            EXPECT_EQ(KelvaneStore::menuBarToolTip(c.pinned), c.tooltip);
        }
    }
}

TEST_F(StorePosts, PinsWithoutADisplayableReadingCountAsNotPinned) {
    giveReadings(smallMachine());
    store->setMenuBarKeys({"NOPE", "TC0P"});
    EXPECT_EQ(store->menuBarTitle(), " 45.50\u00B0");
    EXPECT_EQ(store->menuBarKeys(), (std::vector<std::string>{"NOPE", "TC0P"})) << "kept until a refresh";
    store->setMenuBarKeys({"NOPE"});
    EXPECT_EQ(store->menuBarTitle(), "");
    EXPECT_EQ(store->menuBarToolTip(), "Kelvane - double-click up to 6 sensors to show them here");
}

}  // namespace
}  // namespace kelvane::test
