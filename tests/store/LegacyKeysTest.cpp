// SPDX-License-Identifier: GPL-3.0-or-later
// Choices saved by release 0.1.0, whose hwmon readings had four-character keys, follow
// their sensors once; the file as it was stays beside, and nothing is pruned.

#include <QJsonArray>
#include <QTemporaryDir>

#include <fmt/format.h>

#include "StoreTestSupport.h"

namespace kelvane::test {
namespace {

// Starts a store over a real preferences file that names its sensors by four-character keys, then
// compares the store's state and the bytes left on disk. SetUp gives a source three sensors under
// longer keys and a map from old keys to these, and a test may change that map before started()
// builds a store, refreshes it and waits. The source and the directory outlive each store, so a
// second started() in one test acts as a later run over the same file. This text is also the
// expected content wherever the file or its copy must stay as it was.
const char* const kSavedBy010 = R"({
    "KelvaneAlerts": {"FAN0": {"below": 300}, "TC0T": {"above": 80, "seconds": 5}},
    "KelvaneHiddenKeys": ["FAN9", "VIN0"],
    "KelvaneMenuBarKey": "TC0T",
    "KelvaneMenuBarKeys": ["TC0T", "FAN0", "TA9T", "NCOR"],
    "KelvaneSamplingRate": "fast"
}
)";

const std::string kPackage = "coretemp-isa-0000/temp1";
const std::string kFan = "it8728-isa-0a30/fan1";
const std::string kRail = "it8728-isa-0a30/in0";

// The one number gives both the value and the raw text, so 1.2 becomes "1.2" in each.
SMCReading hwmon(const std::string& key, const char* name, SMCCategory category, double value, const char* unit) {
    SMCReading r{key, name, category, "hwmon", fmt::format("{}", value), value, unit, fmt::format("{}", value)};
    // The key splits at its first slash: "it8728-isa-0a30/fan1" gives chip "it8728-isa-0a30" and
    // feature "fan1". A key without a slash would become both chip and feature, because npos + 1
    // wraps to 0.
    r.chip = key.substr(0, key.find('/'));
    r.feature = key.substr(key.find('/') + 1);
    return r;
}

class LegacyKeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        machine.use(std::make_shared<NoSMCService>());
        source->set({hwmon(kPackage, "Package id 0", SMCCategory::cpu, 41, "\u00B0C"),
                     hwmon(kFan, "CPU Fan", SMCCategory::fans, 1200, "RPM"),
                     hwmon(kRail, "Vcore", SMCCategory::voltages, 1.2, "V")});
        source->setLegacyKeys({{"TC0T", kPackage}, {"FAN0", kFan}, {"VIN0", kRail}});
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The local QFile flushes and closes when SetUp returns, before a store opens the path.
        file.write(kSavedBy010);
    }
    QString path() const { return dir.filePath("Kelvane.json"); }
    // A file that cannot be opened reads as empty, so a missing copy fails the comparison with the
    // saved text.
    QByteArray contents(const QString& file) const {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    std::unique_ptr<KelvaneStore> started(std::unique_ptr<Preferences> preferences) {
        auto store = std::make_unique<KelvaneStore>(std::move(preferences), ReadingSources{{source}}, nullptr,
                                                    clock.clock(), false);
        store->refresh(true);
        // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
        EXPECT_TRUE(awaitCompletion(*store, true));
        return store;
    }

    ScopedSMC machine;
    QTemporaryDir dir;
    ManualClock clock;
    std::shared_ptr<ListedSource> source = std::make_shared<ListedSource>();
};

TEST_F(LegacyKeys, PinsHiddenKeysAndAlertsFollowTheirSensorsOnce) {
    {
        auto store = started(makeSettingsPreferences(path()));
        // Keys no sensor present had (TA9T, FAN9) and the system's own (NCOR) stay as they are.
        EXPECT_EQ(store->menuBarKeys(), (std::vector<std::string>{kPackage, kFan, "TA9T", "NCOR"}));
        EXPECT_EQ(store->hiddenKeys(), (std::set<std::string>{"FAN9", kRail}));
        std::vector<std::string> alerted;
        for (const auto& [key, rule] : store->alertRules()) alerted.push_back(key);
        // The rules come in byte order of the new keys, so "coretemp..." precedes "it8728..."
        // although FAN0 came before TC0T in the file.
        EXPECT_EQ(alerted, (std::vector<std::string>{kPackage, kFan}));
        EXPECT_EQ(store->alertRules().at(kPackage), (AlertRule{AlertDirection::above, 80, 5}));
        // TA9T and NCOR are still pinned but have no reading, and they leave no gap in the title.
        EXPECT_EQ(store->menuBarTitle(), " 41\u00B0  1200rpm");
        store->shutdown();
    }
    const QJsonObject saved = readJsonFile(path());
    EXPECT_EQ(saved.value("KelvaneMenuBarKeys").toArray(),
              (QJsonArray{QString::fromStdString(kPackage), QString::fromStdString(kFan), "TA9T", "NCOR"}));
    EXPECT_EQ(saved.value("KelvaneMenuBarKey").toString().toStdString(), kPackage);
    EXPECT_EQ(saved.value("KelvaneHiddenKeys").toArray(), (QJsonArray{"FAN9", QString::fromStdString(kRail)}));
    EXPECT_EQ(saved.value("KelvaneAlerts").toObject().keys(),
              (QStringList{QString::fromStdString(kPackage), QString::fromStdString(kFan)}));
    EXPECT_EQ(saved.value("KelvaneSamplingRate").toString(), "fast");
    EXPECT_EQ(contents(path() + ".0.1.0"), QByteArray(kSavedBy010)) << "the file as 0.1.0 left it";

    // Once: a later start moves nothing again, even where the hardware would now say more.
    source->setLegacyKeys({{"TA9T", kPackage}, {"FAN9", kFan}});
    const QByteArray moved = contents(path());
    {
        auto store = started(makeSettingsPreferences(path()));
        // Were the new map applied, TA9T would turn into kPackage, which is already pinned.
        EXPECT_EQ(store->menuBarKeys(), (std::vector<std::string>{kPackage, kFan, "TA9T", "NCOR"}));
        store->shutdown();
    }
    EXPECT_EQ(contents(path()), moved);
    // A second copy would hold the moved keys and lose the original text.
    EXPECT_EQ(contents(path() + ".0.1.0"), QByteArray(kSavedBy010));
}

TEST_F(LegacyKeys, NothingIsWrittenWhereNothingMoves) {
    source->setLegacyKeys({});
    {
        auto store = started(makeSettingsPreferences(path()));
        EXPECT_EQ(store->menuBarKeys(), (std::vector<std::string>{"TC0T", "FAN0", "TA9T", "NCOR"}));
        store->shutdown();
    }
    // Compared as bytes, so even writing the same choices again in another layout would fail.
    EXPECT_EQ(contents(path()), QByteArray(kSavedBy010));
    EXPECT_FALSE(QFileInfo::exists(path() + ".0.1.0"));
}

// A replayed machine starts from a copy of the file and keeps every change in memory.
TEST_F(LegacyKeys, ACopyOfTheFileMovesInMemoryOnly) {
    {
        auto store = started(makeCopiedPreferences(path()));
        EXPECT_EQ(store->menuBarKeys(), (std::vector<std::string>{kPackage, kFan, "TA9T", "NCOR"}));
        store->shutdown();
    }
    EXPECT_EQ(contents(path()), QByteArray(kSavedBy010));
    EXPECT_FALSE(QFileInfo::exists(path() + ".0.1.0"));
}

}  // namespace
}  // namespace kelvane::test
