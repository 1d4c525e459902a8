// SPDX-License-Identifier: GPL-3.0-or-later
// Full and pinned passes against an SMC that fails, drops its connection and
// answers short: nothing may crash, readings may only go missing, never be
// wrong, and the preferences file must stay valid JSON all along.

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <thread>

#include "StoreTestSupport.h"
#include "store/LoadPass.h"

namespace kelvane::test {
namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int kCycles = 600;
#else
constexpr int kCycles = 2000;
#endif

std::vector<ListedKey> busyMachine() {
    std::vector<ListedKey> keys = smallMachine();
    int n = 0;
    for (const char* key :
         {"TC3C", "TC4C", "TC5C", "TC6C", "TC7C", "TC8C", "TC9C", "TC0E", "TC0F", "TC0H", "TC0J", "TC0T", "TC0p",
          "TCAD", "TCAH", "TCBD", "TCBH", "TCGC", "TM0A", "TM0P", "TM0S", "TG0D", "TA0P", "TA1P", "TN0D", "TS0S"}) {
        keys.push_back({key, "sp78", sp78(40 + ++n * 0.75)});
    }
    for (const char* key : {"B0AV", "CH0V", "PSTR", "F1Ac", "F2Ac"}) {
        keys.push_back({key, "fpe2", fpe2(100 + ++n)});
    }
    return keys;
}

TEST(Stress, PassesAgainstAFaultySmcOnlyLoseReadings) {
    LoadPass kept;
    auto inner = std::make_shared<TestSMC>(busyMachine());
    RegistryEntry provider{"FakeSMC", "SuperIO", std::vector<RegistryProperty>{numberProperty("FAN speed", 900)}};
    auto registry = std::make_shared<TestRegistry>(std::vector<RegistryEntry>{provider});

    // What a clean SMC gives, key by key.
    ScopedSMC machine(inner, registry);
    std::map<std::string, SMCReading> clean;
    for (SMCReading& r : KelvaneStore::loadReadings(kept, {}, {}, true, {}, true).readings) {
        clean[r.key] = std::move(r);
    }
    ASSERT_GT(clean.size(), 30u);

    auto faulty = std::make_shared<FaultySMCService>(inner, FaultPlan{0.04, 0.01, 0.03, 17});
    machine.use(faulty, registry);

    QTemporaryDir dir;
    const QString path = dir.filePath("Kelvane/Kelvane.json");
    std::atomic<bool> written{false};
    std::atomic<bool> stop{false};
    std::atomic<int> invalid{0};
    std::atomic<int> parsed{0};
    std::mutex firstProblemLock;
    std::string firstProblem;
    const auto note = [&](std::string what) {
        const std::lock_guard guard(firstProblemLock);
        if (firstProblem.empty()) firstProblem = std::move(what);
    };
    std::thread watcher([&] {
        while (!stop) {
            // Read the flag first: the first write may land between a failed open and the check.
            const bool mustExist = written;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                if (mustExist) {
                    ++invalid;
                    note("could not open after " + std::to_string(parsed.load()) +
                         " reads: " + file.errorString().toStdString());
                }
                continue;
            }
            const QByteArray bytes = file.readAll();
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject()) {
                ++invalid;
                note("not a JSON object (" + error.errorString().toStdString() + "): " + bytes.toStdString());
            }
            ++parsed;
        }
    });

    ManualClock clock;
    KelvaneStore store(makeSettingsPreferences(path), nullptr, clock.clock(), false);
    const std::vector<std::string> pins = {"TC0P", "F0Ac", "FAN0", "VC0C", "TC5C", "B0AC"};
    QSignalSpy completions(&store, &KelvaneStore::refreshCompleted);
    int fullPasses = 0;
    int missing = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (cycle % 20 == 0 && store.menuBarKeys().size() < 3) {
            store.setMenuBarKeys(pins);
            written = true;
        }
        if (cycle % 3 == 0) {
            clock.advance(cycle % 30 == 0 ? 301 : 1);
            store.refresh(cycle % 90 == 0);
        }
        store.refreshMenuBarOnly();
        if (cycle % 7 == 0) {
            SMCBridge::close();  // the connection goes away under running passes
        }
        if (cycle % 50 == 0 && !store.readings().empty()) {
            store.hideReading(store.readings()[static_cast<std::size_t>(cycle) % store.readings().size()]);
            written = true;
        }
        if (cycle % 75 == 0) {
            store.unhideAllReadings();
        }
        const auto seen = completions.count();
        if (!store.isRefreshing() && !store.isRefreshingMenuBar()) {
            continue;
        }
        ASSERT_TRUE(awaitCount(completions, seen + 1)) << "cycle " << cycle;
        for (const QList<QVariant>& args : completions.mid(seen)) {
            fullPasses += args.at(0).toBool() ? 1 : 0;
        }

        for (const SMCReading& r : store.readings()) {
            const auto it = clean.find(r.key);
            ASSERT_NE(it, clean.end()) << "unknown reading " << r.key;
            ASSERT_EQ(r, it->second) << "corrupt reading " << r.key;
        }
        missing += static_cast<int>(clean.size() - store.readings().size());
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !store.isRefreshing() && !store.isRefreshingMenuBar(); }, 20000));
    store.shutdown();
    stop = true;
    watcher.join();

    EXPECT_EQ(invalid, 0) << "the preferences file was unreadable or invalid at some point; first: " << firstProblem;
    EXPECT_GT(parsed, 0);
    EXPECT_GT(fullPasses, kCycles / 4);
    EXPECT_GT(faulty->faults, 100) << "the faults must actually have happened";
    EXPECT_GT(missing, 0);
}

}  // namespace
}  // namespace kelvane::test
