// SPDX-License-Identifier: GPL-3.0-or-later
// Watching readings over time in the store: implausible values, °F, alerts, and the
// preferences a replayed machine starts from.

#include <QFile>
#include <QTemporaryDir>

#include <fmt/format.h>

#include "StoreTestSupport.h"
#include "bridge/replay/Dump.h"
#include "store/Plausibility.h"

namespace kelvane::test {
namespace {

SMCReading withUnit(std::string unit, double number, std::string key = "TC0P") {
    return SMCReading{std::move(key), "CPU Proximity", SMCCategory::cpu, "sp78", "", number, std::move(unit), ""};
}

TEST(Plausibility, OneTableOfPhysicalRanges) {
    struct Case {
        std::string unit;
        double value;
        bool implausible;
    };
    const Case cases[] = {
        {"\u00B0C", -128, true},  {"\u00B0C", -60, false}, {"\u00B0C", 150, false}, {"\u00B0C", 150.5, true},
        {"\u00B0C", 45.5, false}, {"RPM", 65535, true},    {"RPM", 20000, false},   {"RPM", -1, true},
        {"RPM", 0, false},        {"V", 60.01, true},      {"V", -12, false},       {"V", 12.2, false},
        {"W", 5000, false},       {"%", -128, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isImplausible(withUnit(c.unit, c.value)), c.implausible) << c.unit << " " << c.value;
    }
    SMCReading text = withUnit("\u00B0C", 0);
    text.numericValue.reset();
    EXPECT_FALSE(isImplausible(text)) << "no number, nothing to judge";
    EXPECT_EQ(*implausibility(withUnit("\u00B0C", -128)), "This sensor reports an impossible value");
}

TEST(TemperatureUnitText, FahrenheitIsWrittenWithTheRulesOfCelsius) {
    struct Case {
        double celsius;
        const char* text;
    };
    // 45.5 °C = 113.9 °F (two decimals from 10 up); -12.5 = 9.5 (up to three below 10);
    // 100 = 212 (whole); -17.7778 = -0.00004 (whole: -0).
    const Case cases[] = {{45.5, "113.90"}, {-12.5, "9.5"}, {100, "212"}, {-17.7778, "-0"}, {37.0, "98.60"}};
    for (const Case& c : cases) {
        const SMCReading shown = displayedReading(withUnit("\u00B0C", c.celsius), TemperatureUnit::fahrenheit);
        EXPECT_EQ(shown.value, c.text) << c.celsius;
        EXPECT_EQ(shown.unit, "\u00B0F");
    }
    const SMCReading fan = withUnit("RPM", 1200, "F0Ac");
    EXPECT_EQ(displayedReading(fan, TemperatureUnit::fahrenheit), fan);
    EXPECT_EQ(displayedReading(withUnit("\u00B0C", 45.5), TemperatureUnit::celsius), withUnit("\u00B0C", 45.5));
}

TEST(AlertRules, SavedFormAndWhatIsLeftOut) {
    QVariantMap saved;
    saved["TC0P"] = QVariantMap{{"above", 90}};
    saved["F0Ac"] = QVariantMap{{"below", 500.0}, {"seconds", 30}};
    saved["BOTH"] = QVariantMap{{"above", 1}, {"below", 2}};
    saved["TEXT"] = QVariantMap{{"above", "hot"}};
    saved["NEGS"] = QVariantMap{{"above", 1}, {"seconds", -1}};
    saved["LIST"] = QVariantList{1, 2};
    const auto rules = alertRulesFrom(saved);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules.at("TC0P"), (AlertRule{AlertDirection::above, 90, 10}));
    EXPECT_EQ(rules.at("F0Ac"), (AlertRule{AlertDirection::below, 500, 30}));
    EXPECT_TRUE(alertRulesFrom(QVariant(QStringLiteral("nonsense"))).empty());
    EXPECT_EQ(alertRulesFrom(alertValue(rules.at("F0Ac"))).size(), 0u) << "a rule is not a map of rules";
}

TEST(AlertMonitorStates, FiresOnceHoldsAndFiresAgainAfterTheMargin) {
    AlertMonitor monitor;
    monitor.setRules(
        {{"TC0P", AlertRule{AlertDirection::above, 90, 10}}, {"F0Ac", AlertRule{AlertDirection::below, 1000, 0}}});
    // Seconds, value, fires?, active after?
    struct Step {
        double at;
        double celsius;
        bool fires;
        bool active;
    };
    const Step steps[] = {
        {0, 91, false, false},  // holds, but not for 10 s yet
        {6, 89, false, false},  // interrupted: starts over
        {9, 95, false, false},    {18, 95, false, false},
        {19, 96, true, true},    // held 10 s
        {25, 99, false, true},   // still holding: once only
        {30, 89, false, false},  // back below, but within the 2 °C margin
        {33, 92, false, true},   // over again: still the same alert
        {40, 88, false, false},  // 2 °C past the limit: armed again
        {45, 91, false, false},   {55, 91, true, true},
        {56, -128, false, false},  // an impossible value is no reading at all
    };
    for (const Step& s : steps) {
        const auto fired = monitor.observe(withUnit("\u00B0C", s.celsius), s.at);
        EXPECT_EQ(fired.has_value(), s.fires) << "at " << s.at;
        if (fired) {
            EXPECT_GE(fired->heldSeconds, 10);
        }
        EXPECT_EQ(monitor.isActive("TC0P"), s.active) << "at " << s.at;
    }

    // Zero seconds fire at once; the margin is 5 % of the limit for other kinds.
    EXPECT_TRUE(monitor.observe(withUnit("RPM", 900, "F0Ac"), 0));
    EXPECT_FALSE(monitor.observe(withUnit("RPM", 1040, "F0Ac"), 1));
    EXPECT_FALSE(monitor.observe(withUnit("RPM", 900, "F0Ac"), 2)) << "not yet 5 % back";
    EXPECT_FALSE(monitor.observe(withUnit("RPM", 1050, "F0Ac"), 3));
    EXPECT_TRUE(monitor.observe(withUnit("RPM", 900, "F0Ac"), 4));
    // A reading stuck at an impossible value never fires.
    AlertMonitor stuck;
    stuck.setRules({{"F0Ac", AlertRule{AlertDirection::above, 5000, 0}}});
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(stuck.observe(withUnit("RPM", 65535, "F0Ac"), i));
}

// A replayed machine with one temperature and one fan, whose values the test sets.
std::string machine(double celsius, double rpm) {
    const auto sp = sp78(celsius);
    const auto fp = fpe2(rpm);
    return fmt::format("TC0P  [sp78]  (bytes {:02x} {:02x})\nF0Ac  [fpe2]  (bytes {:02x} {:02x})\n", sp[0], sp[1],
                       fp[0], fp[1]);
}

class Watching : public ::testing::Test {
protected:
    void replay(double celsius, double rpm = 1200) {
        const auto dump = parseDump(machine(celsius, rpm), "watched.txt");
        ASSERT_TRUE(dump) << dump.error.text();
        replayed.use(makeReplayedService(*dump.dump), makeReplayedRegistry(*dump.dump));
    }
    Watching() {
        replay(45.5);
        auto recording = std::make_unique<RecordingPreferences>();
        prefs = recording.get();
        store = std::make_unique<KelvaneStore>(std::move(recording), nullptr, clock.clock(), false);
    }
    void full() {
        store->refresh(false);
        ASSERT_TRUE(awaitCompletion(*store, true));
    }
    void pinned() {
        store->refreshMenuBarOnly();
        ASSERT_TRUE(awaitCompletion(*store, false));
    }
    const SMCReading& reading(const std::string& key) {
        for (const SMCReading& r : store->readings())
            if (r.key == key) return r;
        ADD_FAILURE() << "no " << key;
        static const SMCReading none;
        return none;
    }

    ScopedSMC replayed;  // the replayed machine, for as long as the test runs
    ManualClock clock;
    RecordingPreferences* prefs = nullptr;
    std::unique_ptr<KelvaneStore> store;
};

TEST_F(Watching, FahrenheitReachesTitleTooltipAndCopyButNotTheStoreOrItsStaticSnapshot) {
    full();
    store->setMenuBarKeys({"TC0P", "F0Ac"});
    QSignalSpy posts(store.get(), &KelvaneStore::kelvaneMenuBarReadingChanged);
    store->setTemperatureUnit(TemperatureUnit::fahrenheit);
    EXPECT_EQ(prefs->value("KelvaneTemperatureUnit"), QVariant(QStringLiteral("fahrenheit")));
    ASSERT_EQ(posts.count(), 1);
    EXPECT_EQ(store->menuBarTitle(), " 113.90\u00B0F  1200rpm");
    EXPECT_EQ(posts.at(0).at(0).toMap().value("title").toString().toStdString(), store->menuBarTitle());
    EXPECT_NE(store->menuBarToolTip().find("TC0P \u2022 CPU Proximity: 113.90 \u00B0F"), std::string::npos);
    EXPECT_NE(store->exportText().toStdString().find("\t113.90 \u00B0F\tRAW=2D80"), std::string::npos);
    // What the store holds, and the snapshot of the command line, stay in °C.
    EXPECT_EQ(reading("TC0P").value, "45.50");
    const QString cli = KelvaneStore::exportText(store->readings(), *clock.now);
    EXPECT_TRUE(cli.contains(QString::fromUtf8("\t45.50 \u00B0C\tRAW=2D80")));

    store->setTemperatureUnit(TemperatureUnit::fahrenheit);
    EXPECT_EQ(posts.count(), 1) << "the same unit again changes nothing";

    // Read back by a new store.
    auto again = std::make_unique<KelvaneStore>(makeMemoryPreferences(), nullptr, clock.clock(), false);
    EXPECT_EQ(again->temperatureUnit(), TemperatureUnit::celsius);
}

TEST_F(Watching, AnImpossibleValueIsNeverInTheTitleButKeepsItsPinAndItsSnapshotLine) {
    replay(-128);
    full();
    store->setMenuBarKeys({"TC0P", "F0Ac"});
    EXPECT_EQ(store->menuBarTitle(), " 1200rpm");
    EXPECT_EQ(store->menuBarToolTip().find("TC0P"), std::string::npos);
    EXPECT_EQ(store->menuBarKeys(), (std::vector<std::string>{"TC0P", "F0Ac"}));
    EXPECT_TRUE(store->exportText().contains(QString::fromUtf8("\t-128 \u00B0C\tRAW=")));
    EXPECT_EQ(store->history().find("TC0P"), nullptr);

    replay(50);
    full();
    EXPECT_EQ(store->menuBarTitle(), " 50\u00B0  1200rpm") << "plausible again, shown again";
}

TEST_F(Watching, HistoryWhileClosedOnlyForPinnedAndWatchedReadings) {
    full();
    const double start = store->clockSeconds();
    ASSERT_NE(store->history().find("F0Ac"), nullptr);
    store->setMenuBarKeys({"TC0P"});
    QSignalSpy history(store.get(), &KelvaneStore::historyChanged);
    replay(60, 2000);
    clock.advance(30);
    pinned();
    EXPECT_EQ(history.count(), 1);
    const ReadingHistory* tc = store->history().find("TC0P");
    ASSERT_NE(tc, nullptr);
    EXPECT_EQ(tc->sampleCount(), 2u);
    EXPECT_EQ(tc->maximum(), 60);
    EXPECT_EQ(tc->minimum(), 45.5);
    EXPECT_EQ(tc->bucket(store->clockSeconds(), 0).maximum, 60);
    EXPECT_EQ(store->history().find("F0Ac")->sampleCount(), 1u) << "not pinned: not read while closed";

    // An alert makes the fan read too, without pinning it.
    store->setAlert("F0Ac", AlertRule{AlertDirection::above, 5000, 10});
    clock.advance(3);
    pinned();
    EXPECT_EQ(store->history().find("F0Ac")->sampleCount(), 2u);
    EXPECT_EQ(store->menuBarKeys(), (std::vector<std::string>{"TC0P"}));
    EXPECT_EQ(store->menuBarTitle(), " 60\u00B0");
    EXPECT_GT(store->clockSeconds(), start);

    // Nothing pinned, one alert: the closed panel still reads it.
    store->setMenuBarKeys({});
    EXPECT_TRUE(store->watchesWhileClosed());
    clock.advance(3);
    pinned();
    EXPECT_EQ(store->history().find("F0Ac")->sampleCount(), 3u);
}

TEST_F(Watching, AnAlertFiresOnceHoldsAndFiresAgainOnTheReplayedMachine) {
    full();
    store->setAlert("TC0P", AlertRule{AlertDirection::above, 80, 10});
    const QVariantMap saved = prefs->value("KelvaneAlerts").toMap();
    EXPECT_EQ(saved.value("TC0P").toMap().value("above").toDouble(), 80);
    EXPECT_EQ(saved.value("TC0P").toMap().value("seconds").toDouble(), 10);

    QSignalSpy fired(store.get(), &KelvaneStore::kelvaneAlertFired);
    QSignalSpy posts(store.get(), &KelvaneStore::kelvaneMenuBarReadingChanged);
    const auto tick = [&](double celsius) {
        replay(celsius);
        clock.advance(3);
        pinned();
    };
    tick(85);
    tick(86);
    tick(87);
    EXPECT_EQ(fired.count(), 0) << "held 6 s of 10";
    tick(88);
    tick(88);
    ASSERT_EQ(fired.count(), 1);
    const QVariantMap info = fired.at(0).at(0).toMap();
    EXPECT_EQ(info.value("key").toString(), "TC0P");
    EXPECT_EQ(info.value("summary").toString(), QString::fromUtf8("CPU Proximity: 88 \u00B0C"));
    EXPECT_EQ(info.value("body").toString(), QString::fromUtf8("Above 80 \u00B0C for 10 s"));
    EXPECT_EQ(store->activeAlertKeys(), std::vector<std::string>{"TC0P"});
    EXPECT_NE(store->statusToolTip().find("Alert \u2022 CPU Proximity: 88 \u00B0C (above 80 \u00B0C)"),
              std::string::npos);
    ASSERT_GT(posts.count(), 0);
    EXPECT_TRUE(posts.last().at(0).toMap().value("alerting").toBool());
    EXPECT_EQ(store->menuBarTitle(), "") << "an alert is no pin";

    for (double c : {90.0, 79.0, 85.0, 85.0, 85.0, 85.0, 85.0}) tick(c);
    EXPECT_EQ(fired.count(), 1) << "79 is within the 2 °C margin";
    tick(77.5);  // past the margin
    EXPECT_FALSE(posts.last().at(0).toMap().value("alerting").toBool());
    for (double c : {85.0, 85.0, 85.0, 85.0, 85.0}) tick(c);
    ASSERT_EQ(fired.count(), 2);

    // In °F the texts follow; the limit stays saved in °C.
    store->setTemperatureUnit(TemperatureUnit::fahrenheit);
    EXPECT_EQ(ReadingWatch::limitText(reading("TC0P"), store->alertRules().at("TC0P"), TemperatureUnit::fahrenheit),
              "above 176 \u00B0F");

    store->clearAlert("TC0P");
    EXPECT_FALSE(prefs->value("KelvaneAlerts").isValid());
    EXPECT_FALSE(store->watchesWhileClosed());
}

TEST(WatchingPreferences, AlertsTheProgramCannotReadStayInTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Kelvane.json");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            R"({"KelvaneAlerts": {"TC0P": {"above": 90}, "ODD!": {"sideways": 3}}, "KelvaneTemperatureUnit": "fahrenheit"})");
    }
    KelvaneStore store(makeSettingsPreferences(path), nullptr, {}, false);
    EXPECT_EQ(store.temperatureUnit(), TemperatureUnit::fahrenheit);
    ASSERT_EQ(store.alertRules().size(), 1u);
    store.setAlert("F0Ac", AlertRule{AlertDirection::below, 400, 5});
    const QJsonObject alerts = readJsonFile(path).value("KelvaneAlerts").toObject();
    EXPECT_TRUE(alerts.contains("ODD!"));
    EXPECT_EQ(alerts.value("TC0P").toObject().value("above").toDouble(), 90);
    EXPECT_EQ(alerts.value("F0Ac").toObject().value("below").toDouble(), 400);
    EXPECT_EQ(alerts.value("F0Ac").toObject().value("seconds").toDouble(), 5);
}

// An alert saved with blanks around its key (by hand, or by an older writer) can be changed and
// cleared like any other.
TEST(WatchingPreferences, AnAlertKeySavedWithBlanksCanBeChangedAndCleared) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Kelvane.json");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            R"({"KelvaneAlerts": {" TC0P\t": {"above": 90}, " F0Ac ": {"below": 300}, "F0Ac": {"below": 400}}})");
    }
    KelvaneStore store(makeSettingsPreferences(path), nullptr, {}, false);
    ASSERT_EQ(store.alertRules().size(), 2u);
    EXPECT_EQ(store.alertRules().at("F0Ac").limit, 400) << "the trimmed key holds";
    store.setAlert("TC0P", AlertRule{AlertDirection::above, 85, 10});
    EXPECT_EQ(readJsonFile(path).value("KelvaneAlerts").toObject().keys(), (QStringList{"F0Ac", "TC0P"}));
    EXPECT_EQ(readJsonFile(path).value("KelvaneAlerts").toObject().value("TC0P").toObject().value("above").toDouble(),
              85);
    store.clearAlert("TC0P");
    store.clearAlert("F0Ac");
    EXPECT_TRUE(store.alertRules().empty());
    EXPECT_FALSE(readJsonFile(path).contains("KelvaneAlerts"));
    KelvaneStore again(makeSettingsPreferences(path), nullptr, {}, false);
    EXPECT_TRUE(again.alertRules().empty());
}

TEST(WatchingPreferences, AReplayedMachineStartsFromACopyAndNeverWrites) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Kelvane.json");
    const QByteArray saved =
        R"({"KelvaneMenuBarKeys": ["TC0P"], "KelvaneMenuBarKey": "TC0P", "KelvaneAlerts": {"TC0P": {"above": 90}}})";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(saved);
    }
    {
        KelvaneStore store(makeCopiedPreferences(path), nullptr, {}, false);
        EXPECT_EQ(store.menuBarKeys(), std::vector<std::string>{"TC0P"});
        EXPECT_EQ(store.alertRules().size(), 1u);
        store.setMenuBarKeys({"F0Ac"});
        store.clearAlert("TC0P");
        store.setTemperatureUnit(TemperatureUnit::fahrenheit);
        store.setManualPopoverHeight(900);
        EXPECT_EQ(store.menuBarKeys(), std::vector<std::string>{"F0Ac"});
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), saved);

    // A broken or missing file: the defaults, and the file stays as it was.
    const QString broken = dir.filePath("broken.json");
    {
        QFile b(broken);
        ASSERT_TRUE(b.open(QIODevice::WriteOnly));
        b.write("{not json");
    }
    KelvaneStore fromBroken(makeCopiedPreferences(broken), nullptr, {}, false);
    fromBroken.setMenuBarKeys({"TC0P"});
    EXPECT_TRUE(fromBroken.alertRules().empty());
    EXPECT_FALSE(QFile::exists(broken + ".broken"));
    KelvaneStore fromNothing(makeCopiedPreferences(dir.filePath("none.json")), nullptr, {}, false);
    EXPECT_TRUE(fromNothing.menuBarKeys().empty());
    EXPECT_FALSE(QFile::exists(dir.filePath("none.json")));
}

}  // namespace
}  // namespace kelvane::test
