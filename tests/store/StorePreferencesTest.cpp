// Preferences as the store reads and writes them, on a real QSettings JSON file.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include "StoreTestSupport.h"

namespace kelvane::test {
namespace {

class StorePreferences : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("Kelvane/Kelvane.json")); }

    void writeFile(const QByteArray& bytes) {
        QDir().mkpath(dir.filePath(QStringLiteral("Kelvane")));
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QByteArray fileBytes() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    std::unique_ptr<KelvaneStore> openStore() {
        return std::make_unique<KelvaneStore>(makeSettingsPreferences(path()), nullptr, KelvaneStore::Clock{}, false);
    }
};

struct ReadCase {
    const char* name;
    const char* json;
    SMCSamplingRate rate;
    SMCWindowDisplayMode mode;
    double width;
    double height;
    std::vector<std::string> pinned;
    std::set<std::string> hidden;
};

TEST_F(StorePreferences, ReadsEachKeyInItsValueFormOrFallsBack) {
    const ReadCase cases[] = {
        {"no file", nullptr, SMCSamplingRate::medium, SMCWindowDisplayMode::fixed, 462, 690, {}, {}},
        {"empty object", "{}", SMCSamplingRate::medium, SMCWindowDisplayMode::fixed, 462, 690, {}, {}},
        {"exact texts",
         R"({"KelvaneSamplingRate":"fast","KelvaneWindowDisplayMode":"dynamic",
             "KelvaneManualPopoverWidth":500.5,"KelvaneManualPopoverHeight":300})",
         SMCSamplingRate::fast, SMCWindowDisplayMode::dynamic, 500.5, 300, {}, {}},
        {"texts are case-sensitive", R"({"KelvaneSamplingRate":"Fast","KelvaneWindowDisplayMode":"Dynamic"})",
         SMCSamplingRate::medium, SMCWindowDisplayMode::fixed, 462, 690, {}, {}},
        {"sizes not above zero", R"({"KelvaneManualPopoverWidth":0,"KelvaneManualPopoverHeight":-5})",
         SMCSamplingRate::medium, SMCWindowDisplayMode::fixed, 462, 690, {}, {}},
        {"wrong types read as absent",
         R"({"KelvaneSamplingRate":1,"KelvaneWindowDisplayMode":["dynamic"],"KelvaneManualPopoverWidth":"600",
             "KelvaneManualPopoverHeight":true,"KelvaneMenuBarKeys":["TC0P",3],"KelvaneMenuBarKey":"  TC0D \n",
             "KelvaneHiddenKeys":"TC0P"})",
         SMCSamplingRate::medium, SMCWindowDisplayMode::fixed, 462, 690, {"TC0D"}, {}},
        {"pins sanitised, at most six",
         R"({"KelvaneMenuBarKeys":["TC0P"," ","TC1C","TC0P ","","TC2C","F0Ac","VC0C","B0AC","PSTR"]})",
         SMCSamplingRate::medium, SMCWindowDisplayMode::fixed, 462, 690,
         {"TC0P", "TC1C", "TC2C", "F0Ac", "VC0C", "B0AC"}, {}},
        {"an empty pin list wins over the single key", R"({"KelvaneMenuBarKeys":[],"KelvaneMenuBarKey":"TC0P"})",
         SMCSamplingRate::medium, SMCWindowDisplayMode::fixed, 462, 690, {}, {}},
        {"blank single key", R"({"KelvaneMenuBarKey":"   "})", SMCSamplingRate::medium,
         SMCWindowDisplayMode::fixed, 462, 690, {}, {}},
        {"hidden keys trimmed", R"({"KelvaneHiddenKeys":[" TC0P","TC1C","","TC1C"]})", SMCSamplingRate::medium,
         SMCWindowDisplayMode::fixed, 462, 690, {}, {"TC0P", "TC1C"}},
        {"hidden keys with a non-string", R"({"KelvaneHiddenKeys":["TC0P",null]})", SMCSamplingRate::medium,
         SMCWindowDisplayMode::fixed, 462, 690, {}, {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path());
        if (c.json != nullptr) {
            writeFile(c.json);
        }
        const QByteArray before = fileBytes();
        auto store = openStore();
        EXPECT_EQ(store->samplingRate(), c.rate);
        EXPECT_EQ(store->displayMode(), c.mode);
        EXPECT_DOUBLE_EQ(store->manualPopoverWidth(), c.width);
        EXPECT_DOUBLE_EQ(store->manualPopoverHeight(), c.height);
        EXPECT_EQ(store->menuBarKeys(), c.pinned);
        EXPECT_EQ(store->hiddenKeys(), c.hidden);
        EXPECT_EQ(store->statusMessage(), QStringLiteral("Ready"));
        store.reset();
        EXPECT_EQ(fileBytes(), before) << "reading must never rewrite the file";
    }
}

TEST_F(StorePreferences, WritesKeepTheirTypesAndReadBackFromAFreshSettingsObject) {
    writeFile(R"({"SomethingElse":{"kept":[1,2]}})");
    {
        auto store = openStore();
        store->setSamplingRate(SMCSamplingRate::fast);
        store->setDisplayMode(SMCWindowDisplayMode::dynamic);
        store->setManualPopoverHeight(800);
        store->setMenuBarKeys({"TC0P"});
        store->hideReading(reading("TC2C", "1", 1, ""));
        store->hideReading(reading("TC1C", "1", 1, ""));
    }
    // The file itself: numbers stay numbers, a one-element list stays a list.
    const QJsonObject json = readJsonFile(path());
    EXPECT_EQ(json.value("KelvaneSamplingRate").toString(), "fast");
    EXPECT_EQ(json.value("KelvaneWindowDisplayMode").toString(), "dynamic");
    EXPECT_TRUE(json.value("KelvaneManualPopoverWidth").isDouble());
    EXPECT_EQ(json.value("KelvaneManualPopoverWidth").toDouble(), 462);
    EXPECT_EQ(json.value("KelvaneManualPopoverHeight").toDouble(), 800);
    EXPECT_EQ(json.value("KelvaneMenuBarKeys").toArray(), QJsonArray{"TC0P"});
    EXPECT_EQ(json.value("KelvaneMenuBarKey").toString(), "TC0P");
    EXPECT_EQ(json.value("KelvaneHiddenKeys").toArray(), (QJsonArray{"TC1C", "TC2C"}));
    EXPECT_EQ(json.value("SomethingElse").toObject().value("kept").toArray(), (QJsonArray{1, 2}));

    // A fresh store reads it through a fresh QSettings on the same file.
    auto store = openStore();
    EXPECT_EQ(store->samplingRate(), SMCSamplingRate::fast);
    EXPECT_EQ(store->displayMode(), SMCWindowDisplayMode::dynamic);
    EXPECT_EQ(store->manualPopoverHeight(), 800);
    EXPECT_EQ(store->menuBarKeys(), std::vector<std::string>{"TC0P"});
    EXPECT_EQ(store->hiddenKeys(), (std::set<std::string>{"TC1C", "TC2C"}));

    // Unpinning the last key and unhiding remove their entries.
    store->toggleMenuBarReading(reading("TC0P", "1", 1, ""));
    store->unhideAllReadings();
    const QJsonObject after = readJsonFile(path());
    EXPECT_FALSE(after.contains("KelvaneMenuBarKeys"));
    EXPECT_FALSE(after.contains("KelvaneMenuBarKey"));
    EXPECT_FALSE(after.contains("KelvaneHiddenKeys"));
    EXPECT_TRUE(after.contains("SomethingElse"));
}

TEST_F(StorePreferences, ABrokenFileIsLeftInPlaceAndSetAsideWhenAPreferenceChanges) {
    const QByteArray cases[] = {
        R"({"KelvaneSamplingRate":"fast",)",  // cut off
        "[\"fast\"]",                         // not an object
        "\xff\xfe garbage",
    };
    for (const QByteArray& broken : cases) {
        SCOPED_TRACE(broken.toStdString());
        QDir(dir.filePath("Kelvane")).removeRecursively();
        writeFile(broken);
        {
            auto store = openStore();
            EXPECT_EQ(store->samplingRate(), SMCSamplingRate::medium);
            // Operations that change nothing write nothing.
            store->unhideAllReadings();
            store->setSamplingRate(SMCSamplingRate::medium);
        }
        EXPECT_EQ(fileBytes(), broken);

        auto store = openStore();
        store->setSamplingRate(SMCSamplingRate::fast);
        QFile aside(path() + ".broken");
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), broken) << "the user's bytes are kept";
        EXPECT_EQ(readJsonFile(path()).value("KelvaneSamplingRate").toString(), "fast");
    }
}

TEST_F(StorePreferences, AFileBrokenWhileRunningIsSetAsideOnTheNextWrite) {
    auto store = openStore();
    store->setSamplingRate(SMCSamplingRate::fast);
    writeFile("{ oops");
    store->setDisplayMode(SMCWindowDisplayMode::dynamic);
    QFile aside(path() + ".broken");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), "{ oops");
    const QJsonObject json = readJsonFile(path());
    EXPECT_EQ(json.value("KelvaneSamplingRate").toString(), "fast");
    EXPECT_EQ(json.value("KelvaneWindowDisplayMode").toString(), "dynamic");

    writeFile("{ again");
    store->setSamplingRate(SMCSamplingRate::medium);
    EXPECT_TRUE(QFile::exists(path() + ".broken-1")) << "an earlier copy is never replaced";
}

}  // namespace
}  // namespace kelvane::test
