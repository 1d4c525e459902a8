// Pins and hidden keys saved while hwmon was read through an emulated SMC
// still name the same sensors now that it is read as readings.
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "LinuxTestSupport.h"
#include "bridge/ReadingSource.h"
#include "bridge/linux/LinuxSources.h"
#include "store/KelvaneStore.h"

namespace kelvane {
namespace {

TEST(SavedKeys, PreferencesOfTheEmulatedSMCStillMatchOnADesktop) {
    int argc = 1;
    char name[] = "saved-keys";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    test::Testbed bed;
    bed.add(test::readFixture("trees/desktop-it8728.umockdev"));
    auto sources = selectLinuxSources({test::linuxFixture("configs/desktop.conf").string(), "/sys"});
    SMCBridge::setService(sources.service);

    // As the release with the emulated hwmon SMC wrote it, with "Pin" on a
    // temperature, a rail, a computed rail and a fan.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Kelvane.json"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({
    "KelvaneHiddenKeys": ["FAN2", "TA0T", "VAXG", "VCOR"],
    "KelvaneMenuBarKey": "TC0T",
    "KelvaneMenuBarKeys": ["TC0T", "V12R", "FAN0", "TSYS"],
    "KelvaneSamplingRate": "fast"
}
)");
    }

    {
        KelvaneStore store(makeSettingsPreferences(path), ReadingSources{sources.sources}, nullptr, {}, false);
        QEventLoop loop;
        QObject::connect(&store, &KelvaneStore::refreshCompleted, &loop, [&loop](bool full) {
            if (full) loop.quit();
        });
        store.refresh(true);
        loop.exec();

        EXPECT_EQ(store.menuBarKeys(), (std::vector<std::string>{"TC0T", "V12R", "FAN0", "TSYS"}));
        EXPECT_EQ(store.hiddenKeys(), (std::set<std::string>{"FAN2", "TA0T", "VAXG", "VCOR"}));
        EXPECT_EQ(store.menuBarTitle(), " 37\u00B0  11.95 V  2122rpm  29\u00B0");
        EXPECT_EQ(store.menuBarToolTip(),
                  "Kelvane \u2022 TC0T \u2022 CPU Chip Temperature: 37 \u00B0C  |  V12R \u2022 +12V: 11.95 V  |  "
                  "FAN0 \u2022 CPU-Fan: 2122 RPM  |  TSYS \u2022 System Temperature: 29 \u00B0C");
        store.shutdown();
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    for (const char* key : {"TC0T", "V12R", "FAN0", "TSYS", "FAN2", "TA0T", "VAXG", "VCOR"})
        EXPECT_TRUE(saved.contains(key)) << key << " is gone from the file";
    test::resetBridge();
}

}  // namespace
}  // namespace kelvane
