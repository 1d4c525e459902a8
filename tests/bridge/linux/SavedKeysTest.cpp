// SPDX-License-Identifier: GPL-3.0-or-later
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

// Checks that a preferences file with keys from the emulated SMC still works over a recorded
// desktop tree. It sets up the mock devices, selects the sources, writes the old file, runs one
// full refresh of a KelvaneStore on it, and compares pins, hidden keys, title and tooltip.
// Afterwards it reads the file again to see that no key was lost when the store closed.
TEST(SavedKeys, PreferencesOfTheEmulatedSMCStillMatchOnADesktop) {
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so they
    // are locals declared before it.
    int argc = 1;
    char name[] = "saved-keys";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    test::Testbed bed;
    bed.add(test::readFixture("trees/desktop-it8728.umockdev"));
    // The testbed must hold the tree before this, because the sources are chosen from what is
    // found under /sys.
    auto sources = selectLinuxSources({test::linuxFixture("configs/desktop.conf").string(), "/sys"});
    SMCBridge::setService(sources.service);

    // As the release with the emulated hwmon SMC wrote it, with "Pin" on a
    // temperature, a rail, a computed rail and a fan.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Kelvane.json"));
    {
        // The block closes the file, so its contents are on disk before the store opens the same
        // path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({
    "KelvaneHiddenKeys": ["it8728-isa-0a30/fan4", "acpitz-virtual-0/temp2", "it8728-isa-0a30/in4", "it8728-isa-0a30/in5"],
    "KelvaneMenuBarKey": "coretemp-isa-0000/temp1",
    "KelvaneMenuBarKeys": ["coretemp-isa-0000/temp1", "it8728-isa-0a30/in2", "it8728-isa-0a30/fan1", "it8728-isa-0a30/temp3"],
    "KelvaneSamplingRate": "fast"
}
)");
    }

    {
        KelvaneStore store(makeSettingsPreferences(path), ReadingSources{sources.sources}, nullptr, {}, false);
        QEventLoop loop;
        // Connected before the refresh starts so that its completion is not missed. Only a full
        // refresh ends the loop, as a partial one may lack some pinned readings.
        QObject::connect(&store, &KelvaneStore::refreshCompleted, &loop, [&loop](bool full) {
            if (full) loop.quit();
        });
        store.refresh(true);
        loop.exec();

        // The pins are a vector and must keep the order of the file, which is also the order in
        // the title and the tooltip. The hidden keys are a set, so their order does not matter.
        EXPECT_EQ(store.menuBarKeys(), (std::vector<std::string>{"coretemp-isa-0000/temp1", "it8728-isa-0a30/in2",
                                                                 "it8728-isa-0a30/fan1", "it8728-isa-0a30/temp3"}));
        EXPECT_EQ(store.hiddenKeys(), (std::set<std::string>{"it8728-isa-0a30/fan4", "acpitz-virtual-0/temp2",
                                                             "it8728-isa-0a30/in4", "it8728-isa-0a30/in5"}));
        // One value per pin, in pin order, without names. The 11.95 V and the name +12V show that
        // the sensors configuration is applied to the old keys as well.
        EXPECT_EQ(store.menuBarTitle(), " 37\u00B0  11.95 V  2122rpm  29\u00B0");
        EXPECT_EQ(
            store.menuBarToolTip(),
            "Kelvane \u2022 coretemp-isa-0000/temp1 \u2022 CPU Chip Temperature: 37 \u00B0C  |  it8728-isa-0a30/in2 "
            "\u2022 "
            "+12V: 11.95 V  |  it8728-isa-0a30/fan1 \u2022 CPU-Fan: 2122 RPM  |  it8728-isa-0a30/temp3 \u2022 System "
            "Temperature: 29 \u00B0C");
        // Shut down while the bed and the sources are still there, and before the file is read
        // again below.
        store.shutdown();
    }
    // A key dropped on load would also vanish from what the store saves, so the eight keys are
    // looked for in the text of the file.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    for (const char* key :
         {"coretemp-isa-0000/temp1", "it8728-isa-0a30/in2", "it8728-isa-0a30/fan1", "it8728-isa-0a30/temp3",
          "it8728-isa-0a30/fan4", "acpitz-virtual-0/temp2", "it8728-isa-0a30/in4", "it8728-isa-0a30/in5"})
        EXPECT_TRUE(saved.contains(key)) << key << " is gone from the file";
    // Undoes the setService call above, whose setting would otherwise outlive this test.
    test::resetBridge();
}

}  // namespace
}  // namespace kelvane
