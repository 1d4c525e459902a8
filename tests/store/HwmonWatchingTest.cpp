// SPDX-License-Identifier: GPL-3.0-or-later
// Watching the readings of a hwmon machine (recorded sysfs tree, real libsensors under
// umockdev): history, minimum and maximum, an alert that fires, holds and fires again,
// °F in the title, and an input stuck at an impossible value.

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bridge/ReadingSource.h"
#include "bridge/SMCBridge.h"
#include "bridge/linux/LinuxSources.h"
#include "store/KelvaneStore.h"
#include "store/NativeMacSupport.h"
#include "tests/bridge/TestSMC.h"

#include "tests/bridge/linux/LinuxTestSupport.h"

namespace kelvane {
namespace {

const std::string kCoretemp = "/sys/devices/platform/coretemp.0/hwmon/hwmon1";

class HwmonWatching : public ::testing::Test {
protected:
    void SetUp() override {
        bed.add(test::readFixture("trees/desktop-it8728.umockdev"));
        LinuxSourceOptions options;
        options.sensorsConfig = test::linuxFixture("configs/desktop.conf").string();
        LinuxSources sources = selectLinuxSources(options);
        machine.use(sources.service, sources.registry);
        // As the program installs them: the system's own readings last, without asking D-Bus.
        NativeMacSupport::NativeSources native;
        native.activePowerProfile = [] { return std::optional<std::string>(); };
        sources.sources.push_back(std::make_shared<NativeReadingSource>(native));
        store = std::make_unique<KelvaneStore>(
            makeMemoryPreferences(), ReadingSources{sources.sources}, nullptr, [this] { return now; }, false);
        full();
        // coretemp's package temperature keeps this key whatever its name.
        ASSERT_TRUE(std::any_of(store->readings().begin(), store->readings().end(),
                                [this](const SMCReading& r) { return r.key == package; }));
    }
    void TearDown() override { store.reset(); }

    void full() {
        now = now.addSecs(3);
        QSignalSpy done(store.get(), &KelvaneStore::refreshCompleted);
        store->refresh(false);
        ASSERT_TRUE(done.wait(20000));
    }
    void pinnedTick(int milliCelsius) { pinnedTick(std::to_string(milliCelsius)); }
    void pinnedTick(const std::string& text) {
        bed.setAttribute(kCoretemp, "temp1_input", text);
        now = now.addSecs(3);
        QSignalSpy done(store.get(), &KelvaneStore::refreshCompleted);
        store->refreshMenuBarOnly();
        ASSERT_TRUE(done.wait(20000));
    }

    test::Testbed bed;
    test::ScopedSMC machine;
    QDateTime now{QDate(2026, 1, 5), QTime(12, 0), Qt::UTC};
    std::unique_ptr<KelvaneStore> store;
    const std::string package = "coretemp-isa-0000/temp1";
};

TEST_F(HwmonWatching, HistoryAlertAndFahrenheitFollowTheSensor) {
    QSignalSpy fired(store.get(), &KelvaneStore::kelvaneAlertFired);
    store->setAlert(package, AlertRule{AlertDirection::above, 80, 6});
    for (int mc : {70000, 85000, 86000, 87000}) pinnedTick(mc);
    ASSERT_EQ(fired.count(), 1) << "above 80 °C for 6 s";
    for (int mc : {90000, 79000}) pinnedTick(mc);
    EXPECT_EQ(fired.count(), 1);
    for (int mc : {77000, 85000, 85000, 85000}) pinnedTick(mc);
    EXPECT_EQ(fired.count(), 2);

    const ReadingHistory* h = store->history().find(package);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->minimum(), 37);
    EXPECT_EQ(h->maximum(), 90);
    EXPECT_EQ(h->latest(), 85);

    store->setMenuBarKeys({package});
    store->setTemperatureUnit(TemperatureUnit::fahrenheit);
    EXPECT_EQ(store->menuBarTitle(), " 185\u00B0F");
}

TEST_F(HwmonWatching, AnInputStuckAtAnImpossibleValueIsNeverTitledRecordedOrAlerted) {
    QSignalSpy fired(store.get(), &KelvaneStore::kelvaneAlertFired);
    store->setMenuBarKeys({package});
    store->setAlert(package, AlertRule{AlertDirection::below, 10, 0});
    const std::uint64_t before = store->history().find(package)->sampleCount();
    pinnedTick(-128000);
    EXPECT_EQ(fired.count(), 0);
    EXPECT_EQ(store->menuBarTitle(), "");
    EXPECT_EQ(store->history().find(package)->sampleCount(), before);
    EXPECT_TRUE(store->exportText().contains(QString::fromUtf8("\t-128 \u00B0C\t")));
    pinnedTick(5000);
    EXPECT_EQ(fired.count(), 1) << "a real value below the limit";
}

// An input that fails, returns garbage or vanishes is never shown with its last value: it
// leaves the title, its history records nothing, its alert says once that it stopped, and
// everything comes back when it answers.
TEST_F(HwmonWatching, AnInputThatStopsAnsweringLeavesTheTitleAndComesBack) {
    QSignalSpy fired(store.get(), &KelvaneStore::kelvaneAlertFired);
    store->setMenuBarKeys({package, "it8728-isa-0a30/fan1"});
    store->setAlert(package, AlertRule{AlertDirection::above, 200, 0});
    pinnedTick(50000);
    const std::string fan = store->menuBarTitle().substr(store->menuBarTitle().find("  ") + 2);
    ASSERT_EQ(store->menuBarTitle(), " 50\u00B0  " + fan);

    const auto stopsAndComesBack = [&](const std::function<void()>& stop, const char* how) {
        SCOPED_TRACE(how);
        const int told = static_cast<int>(fired.count());
        const std::uint64_t samples = store->history().find(package)->sampleCount();
        stop();
        EXPECT_EQ(store->menuBarTitle(), " " + fan) << "within one pinned pass";
        EXPECT_TRUE(store->isNotAnswering(package));
        EXPECT_EQ(store->notAnswering().at(package), now);
        ASSERT_EQ(fired.count(), told + 1);
        EXPECT_EQ(fired.last().at(0).toMap().value("summary").toString(), "CPU Chip Temperature: not answering");
        stop();
        full();
        EXPECT_EQ(fired.count(), told + 1) << "said once";
        EXPECT_TRUE(std::any_of(store->readings().begin(), store->readings().end(), [this](const SMCReading& r) {
            return r.key == package;
        })) << "the row stays";
        EXPECT_EQ(store->menuBarTitle(), " " + fan);
        EXPECT_EQ(store->history().find(package)->sampleCount(), samples) << "a gap, not the last value again";

        pinnedTick(45000);
        EXPECT_FALSE(store->isNotAnswering(package));
        EXPECT_EQ(store->menuBarTitle(), " 45\u00B0  " + fan);
        EXPECT_EQ(store->history().find(package)->sampleCount(), samples + 1);
    };
    stopsAndComesBack([this] { pinnedTick("garbage\n"); }, "text that is no number");
    stopsAndComesBack(
        [this] {
            std::filesystem::remove(bed.root() + kCoretemp + "/temp1_input");
            now = now.addSecs(3);
            QSignalSpy done(store.get(), &KelvaneStore::refreshCompleted);
            store->refreshMenuBarOnly();
            ASSERT_TRUE(done.wait(20000));
        },
        "the file gone");
}

TEST_F(HwmonWatching, TheSystemsOwnReadingsNeverFillInForHardware) {
    const auto nativeRows = [this] {
        std::vector<std::string> keys;
        for (const SMCReading& r : store->readings()) {
            if (r.type == "native") keys.push_back(r.key);
        }
        return keys;
    };
    EXPECT_EQ(nativeRows(), std::vector<std::string>{});
    // Pins this machine's hardware lacks: one of the system's own, a Mac's, and beside a real one.
    for (const std::vector<std::string>& pins : {std::vector<std::string>{"NCOR"}, {"TC0P"}, {"NRAM", package}}) {
        store->setMenuBarKeys(pins);
        pinnedTick(50000);
        EXPECT_EQ(nativeRows(), std::vector<std::string>{}) << pins.front();
    }
    full();
    EXPECT_EQ(nativeRows(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelvane
