// SPDX-License-Identifier: GPL-3.0-or-later
// Native telemetry on Linux, from recorded /proc and /sys trees and a private D-Bus.

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <future>

#include "StoreTestSupport.h"
#include "store/NativeMacSupport.h"
#include "store/NativeMacSupportLinux.h"

namespace kelvane::test {
namespace {

using NativeMacSupport::NativeSources;
using NativeMacSupport::ThermalState;

QString fixture(const char* machine) {
    const QString path = qEnvironmentVariable("KELVANE_SOURCE_DIR") + "/tests/store/fixtures/native/" + machine;
    EXPECT_TRUE(QDir(path).exists()) << path.toStdString() << " (KELVANE_SOURCE_DIR)";
    return path;
}

NativeSources sourcesAt(const QString& root, std::optional<std::string> profile = std::nullopt) {
    NativeSources sources;
    sources.procRoot = root + "/proc";
    sources.sysRoot = root + "/sys";
    sources.activePowerProfile = [profile] { return profile; };
    sources.activeProcessorCount = [] { return 20L; };
    sources.architecture = [] { return std::string("x86_64"); };
    return sources;
}

TEST(NativeTelemetry, ReadsARecordedLaptop) {
    const std::vector<SMCReading> all =
        NativeMacSupport::readings(NativeMacSupport::currentFacts(sourcesAt(fixture("laptop-x86"))));
    std::vector<std::string> keys;
    for (const SMCReading& r : all) {
        keys.push_back(r.key);
    }
    ASSERT_EQ(keys, (std::vector<std::string>{"NCPU", "NARC", "NCOR", "NRAM", "NTHR", "NLPM"}));
    EXPECT_EQ(all[0].value, "13th Gen Intel(R) Core(TM) i7-13800H");
    EXPECT_EQ(all[1].value, "x86_64");
    EXPECT_EQ(all[2].value, "20");
    EXPECT_EQ(all[3].value, "31.0");  // 32512340 kB
    EXPECT_EQ(all[3].raw, "33292636160");
    EXPECT_EQ(all[4].value, "Nominal");
    EXPECT_EQ(all[5].value, "Disabled");
}

TEST(NativeTelemetry, AnArmMachineNamesItsModelAndHasNoThermalZones) {
    NativeSources sources = sourcesAt(fixture("arm64-mac"));
    sources.architecture = [] { return std::string("aarch64"); };
    EXPECT_EQ(NativeMacSupport::sysctlString("machdep.cpu.brand_string", sources), std::nullopt);
    EXPECT_EQ(NativeMacSupport::sysctlString("hw.model", sources), "Apple MacBook Air (M2, 2022)");
    EXPECT_EQ(NativeMacSupport::sysctlString("kern.ostype", sources), std::nullopt);
    const NativeMacSupport::NativeFacts facts = NativeMacSupport::currentFacts(sources);
    EXPECT_EQ(facts.processorName, "Apple MacBook Air (M2, 2022)");
    EXPECT_EQ(facts.architecture, "aarch64");
    EXPECT_EQ(facts.thermalState, ThermalState::unknown);
    EXPECT_EQ(facts.physicalMemory, 16085896ull * 1024);
}

TEST(NativeTelemetry, NothingReadableGivesOnlyTheAlwaysPresentReadings) {
    QTemporaryDir empty;
    NativeSources sources = sourcesAt(empty.path());
    sources.activeProcessorCount = [] { return 0L; };
    std::vector<std::string> keys;
    for (const SMCReading& r : NativeMacSupport::readings(NativeMacSupport::currentFacts(sources))) {
        keys.push_back(r.key + "=" + r.value);
    }
    // No power-profiles-daemon and no platform profile: no low-power row rather than a guess.
    EXPECT_EQ(keys, (std::vector<std::string>{"NARC=x86_64", "NTHR=Unknown"}));
}

TEST(NativeTelemetry, ThisMachineAnswersWithoutFixtures) {
    // Only shapes: the values are this machine's.
    const NativeMacSupport::NativeFacts facts = NativeMacSupport::currentFacts();
    EXPECT_GE(facts.activeProcessorCount, 1);
    EXPECT_FALSE(facts.architecture.empty());
    EXPECT_GT(facts.physicalMemory, 0u);
}

// Kept out of the concurrency tests: QtDBus's own threads are not instrumented.
TEST(NativeTelemetry, AStoreWithoutAnSmcShowsNativeTelemetry) {
    const ScopedSMC machine(std::make_shared<NoSMCService>());
    KelvaneStore store(makeMemoryPreferences(), ReadingSources{{std::make_shared<NativeReadingSource>()}});
    store.refresh(true);
    ASSERT_TRUE(awaitCompletion(store, true));
    EXPECT_TRUE(store.smcAvailable());
    EXPECT_EQ(store.statusMessage(),
              "No hardware sensors found; showing this system's own readings. Load the sensor drivers "
              "(for example with sensors-detect) to see temperatures, fans and voltages.");
    ASSERT_FALSE(store.readings().empty());
    EXPECT_EQ(store.readings().front().key == "NCPU" ? store.readings()[1].key : store.readings()[0].key, "NARC")
        << "in the order they are produced, not sorted";
    for (const SMCReading& r : store.readings()) {
        EXPECT_EQ(r.type, "native");
    }
    EXPECT_TRUE(store.lastUpdated().isValid());
}

struct Zone {
    std::optional<int> temp;
    std::vector<std::pair<const char*, int>> trips;
};

struct ThermalCase {
    const char* name;
    std::vector<Zone> zones;
    ThermalState expected;
};

TEST(NativeTelemetry, ThermalStateIsTheHighestTripPointReached) {
    const ThermalCase cases[] = {
        {"no zones", {}, ThermalState::unknown},
        {"zones without trip points", {{50000, {}}, {40000, {}}}, ThermalState::unknown},
        {"only unused trip slots", {{50000, {{"passive", 0}, {"critical", -273200}}}}, ThermalState::unknown},
        {"temperature unreadable", {{std::nullopt, {{"critical", 100000}}}}, ThermalState::unknown},
        {"below every trip",
         {{50000, {{"passive", 90000}, {"hot", 100000}, {"critical", 110000}}}},
         ThermalState::nominal},
        {"an active trip is only a fan stage",
         {{60000, {{"active", 55000}, {"critical", 110000}}}},
         ThermalState::nominal},
        {"passive reached", {{90000, {{"passive", 90000}, {"critical", 110000}}}}, ThermalState::fair},
        {"hot reached", {{101000, {{"passive", 90000}, {"hot", 100000}, {"critical", 110000}}}}, ThermalState::serious},
        {"critical reached", {{111000, {{"hot", 100000}, {"critical", 110000}}}}, ThermalState::critical},
        {"the hottest zone decides",
         {{40000, {{"passive", 90000}}}, {101000, {{"hot", 100000}}}, {95000, {{"passive", 90000}}}},
         ThermalState::serious},
    };
    for (const ThermalCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        for (std::size_t z = 0; z < c.zones.size(); ++z) {
            const QString dir = root.filePath(QString("sys/class/thermal/thermal_zone%1/").arg(z));
            QDir().mkpath(dir);
            auto write = [&](const QString& name, const QByteArray& text) {
                QFile f(dir + name);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(text + "\n");
            };
            write("type", "acpitz");
            if (c.zones[z].temp) {
                write("temp", QByteArray::number(*c.zones[z].temp));
            }
            for (std::size_t t = 0; t < c.zones[z].trips.size(); ++t) {
                write(QString("trip_point_%1_type").arg(t), c.zones[z].trips[t].first);
                write(QString("trip_point_%1_temp").arg(t), QByteArray::number(c.zones[z].trips[t].second));
            }
        }
        EXPECT_EQ(NativeMacSupport::currentFacts(sourcesAt(root.path())).thermalState, c.expected);
    }
}

TEST(NativeTelemetry, LowPowerModeFromTheDaemonElseThePlatformProfile) {
    const struct {
        std::optional<std::string> daemon;
        std::optional<std::string> platform;
        std::optional<bool> expected;
    } cases[] = {
        {"power-saver", std::nullopt, true},        {"power-saver", "performance\n", true},
        {"balanced", "low-power\n", false},  // the daemon drives the profile; it wins
        {std::nullopt, "low-power\n", true},        {std::nullopt, "quiet\n", false},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.daemon.value_or("-") + "/" + c.platform.value_or("-"));
        EXPECT_EQ(NativeMacSupport::lowPowerModeFrom(c.daemon, c.platform), c.expected);
    }
    // Through the files.
    QTemporaryDir root;
    QDir().mkpath(root.filePath("sys/firmware/acpi"));
    QFile profile(root.filePath("sys/firmware/acpi/platform_profile"));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write("low-power\n");
    profile.close();
    EXPECT_EQ(NativeMacSupport::currentFacts(sourcesAt(root.path())).lowPowerMode, true);
    EXPECT_EQ(NativeMacSupport::currentFacts(sourcesAt(root.path(), "balanced")).lowPowerMode, false);
}

// power-profiles-daemon stand-in: the one property the telemetry reads.
class FakePowerProfiles : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.hadess.PowerProfiles")
    Q_PROPERTY(QString ActiveProfile READ activeProfile)
public:
    explicit FakePowerProfiles(QString profile) : profile_(std::move(profile)) {}
    QString activeProfile() const { return profile_; }

private:
    QString profile_;
};

class FakeUPowerProfiles : public FakePowerProfiles {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower.PowerProfiles")
public:
    using FakePowerProfiles::FakePowerProfiles;
};

class PrivateBus {
public:
    PrivateBus() {
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (daemon.waitForStarted() && daemon.waitForReadyRead(5000)) {
            address = QString::fromUtf8(daemon.readLine()).trimmed();
        }
    }
    ~PrivateBus() {
        daemon.kill();
        daemon.waitForFinished();
    }
    QProcess daemon;
    QString address;
};

std::optional<std::string> askFromAnotherThread(const QDBusConnection& bus) {
    // The fake answers on this thread's event loop.
    auto answer = std::async(std::launch::async, [&bus] { return NativeMacSupport::powerProfilesActiveProfile(bus); });
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
    return answer.get();
}

TEST(NativeTelemetry, AsksPowerProfilesDaemonByItsCurrentNameThenItsOldOne) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    QDBusConnection client = QDBusConnection::connectToBus(bus.address, "client");
    ASSERT_TRUE(client.isConnected());
    EXPECT_EQ(askFromAnotherThread(client), std::nullopt) << "no daemon";

    QDBusConnection oldDaemon = QDBusConnection::connectToBus(bus.address, "old-daemon");
    FakePowerProfiles old("power-saver");
    ASSERT_TRUE(oldDaemon.registerObject("/net/hadess/PowerProfiles", &old, QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(oldDaemon.registerService("net.hadess.PowerProfiles"));
    EXPECT_EQ(askFromAnotherThread(client), "power-saver");

    QDBusConnection newDaemon = QDBusConnection::connectToBus(bus.address, "new-daemon");
    FakeUPowerProfiles current("performance");
    ASSERT_TRUE(newDaemon.registerObject("/org/freedesktop/UPower/PowerProfiles", &current,
                                         QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(newDaemon.registerService("org.freedesktop.UPower.PowerProfiles"));
    EXPECT_EQ(askFromAnotherThread(client), "performance");

    for (const char* name : {"client", "old-daemon", "new-daemon"}) {
        QDBusConnection::disconnectFromBus(name);
    }
}

}  // namespace
}  // namespace kelvane::test

#include "NativeTelemetryTest.moc"
