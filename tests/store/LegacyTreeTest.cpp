// SPDX-License-Identifier: GPL-3.0-or-later
// A preferences file as release 0.1.0 wrote it on a recorded desktop (libsensors on a
// umockdev tree) comes back with the same sensors pinned, hidden and alerted.

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge/linux/LinuxSources.h"
#include "store/KelvaneStore.h"
#include "tests/bridge/TestSMC.h"
#include "tests/bridge/linux/LinuxTestSupport.h"

namespace kelvane {
namespace {

// 0.1.0's keys for this desktop: its coretemp package, +12V, CPU fan, system temperature,
// and one fan (FAN7) that no sensor of this machine ever had.
const char* const kSavedBy010 = R"({
    "KelvaneAlerts": {"FAN0": {"below": 300}, "TC0T": {"above": 90, "seconds": 5}},
    "KelvaneHiddenKeys": ["FAN2", "TA0T", "VAXG", "VCOR"],
    "KelvaneMenuBarKey": "TC0T",
    "KelvaneMenuBarKeys": ["TC0T", "V12R", "FAN0", "TSYS", "FAN7"],
    "KelvaneSamplingRate": "fast"
}
)";

TEST(LegacyTree, PreferencesOf010FollowTheirSensors) {
    test::Testbed bed;
    bed.add(test::readFixture("trees/desktop-it8728.umockdev"));
    LinuxSources sources = selectLinuxSources({test::linuxFixture("configs/desktop.conf").string(), "/sys"});
    const test::ScopedSMC machine(sources.service, sources.registry);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Kelvane.json");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kSavedBy010);
    }

    KelvaneStore store(makeSettingsPreferences(path), ReadingSources{sources.sources}, nullptr, {}, false);
    QSignalSpy done(&store, &KelvaneStore::refreshCompleted);
    store.refresh(true);
    ASSERT_TRUE(done.wait(20000));

    // The same sensors, by what they are: their names and values on this tree.
    const auto nameOf = [&store](const std::string& key) {
        const auto it = std::find_if(store.readings().begin(), store.readings().end(),
                                     [&key](const SMCReading& r) { return r.key == key; });
        return it == store.readings().end() ? "(" + key + ")" : it->name;
    };
    std::vector<std::string> pinned;
    for (const std::string& key : store.menuBarKeys()) pinned.push_back(nameOf(key));
    EXPECT_EQ(pinned,
              (std::vector<std::string>{"CPU Chip Temperature", "+12V", "CPU-Fan", "System Temperature", "(FAN7)"}));
    EXPECT_EQ(store.menuBarTitle(), " 37\u00B0  11.95 V  2122rpm  29\u00B0");
    std::set<std::string> hidden;
    for (const std::string& key : store.hiddenKeys()) hidden.insert(nameOf(key));
    EXPECT_EQ(hidden, (std::set<std::string>{"ACPI Thermal Zone 0 Temp2", "CPU Vcore", "System Fan 3", "Vaxg IGD"}));
    std::map<std::string, AlertRule> alerted;
    for (const auto& [key, rule] : store.alertRules()) alerted.emplace(nameOf(key), rule);
    EXPECT_EQ(alerted, (std::map<std::string, AlertRule>{{"CPU Chip Temperature", {AlertDirection::above, 90, 5}},
                                                         {"CPU-Fan", {AlertDirection::below, 300, 10}}}));
    store.shutdown();

    // Where a key moved, the file names the new one and the old file is kept beside; the key
    // no sensor had stays as it was.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_TRUE(saved.value("KelvaneMenuBarKeys").toVariant().toStringList().contains("FAN7"));
    const bool moved = store.menuBarKeys().front() != "TC0T";
    EXPECT_EQ(QFileInfo::exists(path + ".0.1.0"), moved);
    if (moved) {
        QFile copy(path + ".0.1.0");
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), QByteArray(kSavedBy010));
        EXPECT_EQ(saved.value("KelvaneMenuBarKey").toString().toStdString(), store.menuBarKeys().front());
    }
}

}  // namespace
}  // namespace kelvane
