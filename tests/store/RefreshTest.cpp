// SPDX-License-Identifier: GPL-3.0-or-later
// The refresh pipeline: passes, their completions, the state table and discovery.

#include <QDir>
#include <QJsonArray>
#include <QLocale>
#include <QTemporaryDir>

#include "StoreTestSupport.h"
#include "catalogue/SMCKeyDatabase.h"
#include "store/LoadPass.h"

#include <fmt/format.h>

#include <limits>
#include <set>
#include <thread>

namespace kelvane::test {
namespace {

std::vector<std::string> keysOf(const std::vector<SMCReading>& readings) {
    std::vector<std::string> keys;
    for (const SMCReading& r : readings) {
        keys.push_back(r.key);
    }
    return keys;
}

class Refresh : public ::testing::Test {
protected:
    Refresh() {
        smc = std::make_shared<TestSMC>(smallMachine());
        gate = std::make_shared<GatedService>(smc);
        machine.use(gate);
    }
    std::unique_ptr<KelvaneStore> makeStore(std::unique_ptr<Preferences> prefs = nullptr) {
        if (!prefs) {
            auto recording = std::make_unique<RecordingPreferences>();
            recorder = recording.get();
            prefs = std::move(recording);
        }
        return std::make_unique<KelvaneStore>(std::move(prefs), nullptr, clock.clock(), false);
    }
    void fullRefresh(KelvaneStore& store, bool force = false) {
        store.refresh(force);
        ASSERT_TRUE(awaitCompletion(store, true));
    }

    ScopedSMC machine;
    std::shared_ptr<TestSMC> smc;
    std::shared_ptr<GatedService> gate;
    ManualClock clock;
    RecordingPreferences* recorder = nullptr;
};

TEST_F(Refresh, AFullPassLoadsOrdersAndReports) {
    auto store = makeStore();
    QSignalSpy loading(store.get(), &KelvaneStore::isLoadingChanged);
    store->refresh(true);
    EXPECT_TRUE(store->isLoading()) << "nothing shown yet";
    EXPECT_EQ(store->statusMessage(), QString::fromUtf8("Reading sensors\u2026"));
    ASSERT_TRUE(awaitCompletion(*store, true));
    EXPECT_FALSE(store->isLoading());
    EXPECT_EQ(loading.count(), 2);
    EXPECT_TRUE(store->smcAvailable());
    EXPECT_EQ(store->lastUpdated(), *clock.now);
    // Battery < CPU < Fans < Voltages by title; TC2C before TC10C would follow naturally.
    EXPECT_EQ(keysOf(store->readings()), (std::vector<std::string>{"B0AC", "TC0P", "TC1C", "TC2C", "F0Ac", "VC0C"}));
    EXPECT_EQ(store->statusMessage(), "Loaded 6 sensor readings");

    // A second refresh with readings in place does not show the loading state.
    store->refresh();
    EXPECT_FALSE(store->isLoading());
    ASSERT_TRUE(awaitCompletion(*store, true));
    EXPECT_EQ(loading.count(), 2);
}

TEST_F(Refresh, StateTable) {
    auto store = makeStore();
    store->setMenuBarKeys({"TC0P"});
    fullRefresh(*store, true);
    const int perPass = [&] {
        const int before = smc->keyCalls;
        fullRefresh(*store);
        return smc->keyCalls - before;
    }();

    // Idle -> Full; in Full both requests are ignored.
    gate->close_gate();
    const int calls = smc->keyCalls;
    store->refresh();
    EXPECT_TRUE(store->isRefreshing());
    store->refresh();
    store->refreshMenuBarOnly();
    EXPECT_FALSE(store->isRefreshingMenuBar());
    gate->awaitWaiter();
    gate->open_gate();
    ASSERT_TRUE(awaitCompletion(*store, true));
    EXPECT_FALSE(store->isRefreshing());
    EXPECT_EQ(smc->keyCalls - calls, perPass) << "exactly one pass ran";

    // Idle -> Pinned; a full refresh still starts (Both); then nothing more starts.
    gate->close_gate();
    store->refreshMenuBarOnly();
    EXPECT_TRUE(store->isRefreshingMenuBar());
    store->refreshMenuBarOnly();
    store->refresh();
    EXPECT_TRUE(store->isRefreshing());
    store->refresh();
    store->refreshMenuBarOnly();
    gate->open_gate();
    QSignalSpy completions(store.get(), &KelvaneStore::refreshCompleted);
    ASSERT_TRUE(awaitCount(completions, 2));
    EXPECT_FALSE(store->isRefreshing());
    EXPECT_FALSE(store->isRefreshingMenuBar());

    // Nothing pinned: the pinned-keys refresh does nothing.
    store->setMenuBarKeys({});
    store->refreshMenuBarOnly();
    EXPECT_FALSE(store->isRefreshingMenuBar());
}

TEST_F(Refresh, DiscoveryRunsAtMostEveryFiveMinutesUnlessForced) {
    auto store = makeStore();
    fullRefresh(*store, true);
    EXPECT_EQ(store->discoveredCompatibleKeys(),
              (std::set<std::string>{"B0AC", "F0Ac", "TC0P", "TC1C", "TC2C", "VC0C"}));
    EXPECT_EQ(store->lastFullDiscovery(), *clock.now);

    const struct {
        double after;
        bool force;
        bool discovers;
    } steps[] = {{299, false, false}, {2, false, true}, {1, true, true}, {0, false, false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.after);
        clock.advance(step.after);
        const int discovery = smc->indexCalls;
        fullRefresh(*store, step.force);
        EXPECT_EQ(smc->indexCalls > discovery, step.discovers);
    }
}

TEST_F(Refresh, DiscoveryWithoutCompatibleKeysReadsTheStaticTableAndRetries) {
    smc->setKeys({{"ZZZZ", "ui8 ", {1}}, {"QQQQ", "ui8 ", {2}}});
    auto store = makeStore();
    const int keyCalls = smc->keyCalls;
    fullRefresh(*store, true);
    EXPECT_TRUE(store->discoveredCompatibleKeys().empty());
    EXPECT_GE(smc->keyCalls - keyCalls, static_cast<int>(SMCKeyDatabase::allKeys().size()))
        << "the static table was read";
    EXPECT_EQ(store->statusMessage(), "Sensors found, but none returned a real value");
    const int discovery = smc->indexCalls;
    fullRefresh(*store);
    EXPECT_GT(smc->indexCalls, discovery) << "an empty cache discovers again";
}

// Saved pins and hidden keys are the user's: a source whose keys come and go
// (a driver that loads late, a run as another user) never removes them.
TEST_F(Refresh, PinsAndHiddenKeysSurvivePassesThatLackThem) {
    auto store = makeStore();
    fullRefresh(*store, true);
    store->setMenuBarKeys({"TC0P", "F0Ac", "TC1C"});
    for (const char* key : {"TC2C", "VC0C"}) {
        store->hideReading(*std::find_if(store->readings().begin(), store->readings().end(),
                                         [&](const SMCReading& r) { return r.key == key; }));
    }
    const std::string fullTitle = store->menuBarTitle();
    const int writes = recorder->writes;

    // F0Ac and VC0C stop answering, TC2C returns a value that cannot be shown.
    auto keys = smallMachine();
    std::erase_if(keys, [](const ListedKey& k) { return k.key == "F0Ac" || k.key == "VC0C"; });
    for (ListedKey& k : keys) {
        if (k.key == "TC2C") {
            k.bytes = {'n', '/', 'a'};
            k.type = "ch8*";
        }
    }
    smc->setKeys(keys);
    fullRefresh(*store, true);
    store->refreshMenuBarOnly();
    ASSERT_TRUE(awaitCompletion(*store, false));
    EXPECT_EQ(store->menuBarKeys(), (std::vector<std::string>{"TC0P", "F0Ac", "TC1C"}));
    EXPECT_EQ(store->hiddenKeys(), (std::set<std::string>{"TC2C", "VC0C"}));
    EXPECT_EQ(recorder->writes, writes) << "nothing rewritten";
    EXPECT_EQ(recorder->removals, 0);
    // The title shows the pins that have readings.
    EXPECT_EQ(store->menuBarTitle(), " 45.50\u00B0  48\u00B0");

    // Back again: in its place among the pins, and still hidden.
    smc->setKeys(smallMachine());
    fullRefresh(*store, true);
    EXPECT_EQ(store->menuBarTitle(), fullTitle);
    EXPECT_EQ(store->hiddenKeys(), (std::set<std::string>{"TC2C", "VC0C"}));

    // The six-pin limit counts every saved pin, with a reading or not.
    store->setMenuBarKeys({"GONE", "TC0P", "NONE", "F0Ac", "XXXX", "TC1C"});
    store->toggleMenuBarReading(*std::find_if(store->readings().begin(), store->readings().end(),
                                              [](const SMCReading& r) { return r.key == "B0AC"; }));
    EXPECT_EQ(store->menuBarKeys(), (std::vector<std::string>{"TC0P", "NONE", "F0Ac", "XXXX", "TC1C", "B0AC"}));
}

// The user's file as the tray app meets it at login, before the sensor driver has loaded.
TEST_F(Refresh, SavedChoicesOfKeysThisMachineLacksStayInTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Kelvane.json");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"KelvaneMenuBarKeys":["NCOR","TC0P"],"KelvaneHiddenKeys":["FOO","NARC"]})");
    }
    auto store = makeStore(makeSettingsPreferences(path));
    fullRefresh(*store, true);
    fullRefresh(*store, true);
    store->refreshMenuBarOnly();
    ASSERT_TRUE(awaitCompletion(*store, false));
    const QJsonObject json = readJsonFile(path);
    EXPECT_EQ(json.value("KelvaneMenuBarKeys").toArray(), (QJsonArray{"NCOR", "TC0P"}));
    EXPECT_EQ(json.value("KelvaneHiddenKeys").toArray(), (QJsonArray{"FOO", "NARC"}));
    EXPECT_EQ(store->menuBarTitle(), " 45.50\u00B0");
}

TEST_F(Refresh, PinnedKeysPassMergesIntoTheReadings) {
    auto store = makeStore();
    fullRefresh(*store, true);
    const std::vector<SMCReading> before = store->readings();
    store->setMenuBarKeys({"VC0C", "TC0P", "F0Ac"});

    auto keys = smallMachine();
    std::erase_if(keys, [](const ListedKey& k) { return k.key == "F0Ac"; });
    for (ListedKey& k : keys) {
        if (k.key == "TC0P") {
            k.bytes = sp78(60);
        }
    }
    smc->setKeys(keys);
    const int calls = smc->keyCalls;
    QSignalSpy title(store.get(), &KelvaneStore::kelvaneMenuBarReadingChanged);
    store->refreshMenuBarOnly();
    ASSERT_TRUE(awaitCompletion(*store, false));
    EXPECT_EQ(smc->keyCalls - calls, 5) << "only the three pinned keys were read, the missing one once";

    // Replaced in place; the fan that did not answer keeps its row and its pin, marked as
    // not answering, and its last value leaves the title.
    EXPECT_EQ(keysOf(store->readings()), keysOf(before));
    const auto tc0p = std::find_if(store->readings().begin(), store->readings().end(),
                                   [](const SMCReading& r) { return r.key == "TC0P"; });
    EXPECT_EQ(tc0p->value, "60");
    EXPECT_EQ(store->menuBarKeys(), (std::vector<std::string>{"VC0C", "TC0P", "F0Ac"}));
    EXPECT_EQ(store->notAnswering(), (std::map<std::string, QDateTime>{{"F0Ac", *clock.now}}));
    ASSERT_GE(title.count(), 1);
    EXPECT_EQ(title.last().at(0).toMap().value("title").toString(), " 1.25 V  60\u00B0");
    EXPECT_EQ(store->statusToolTip(),
              "Kelvane \u2022 VC0C \u2022 Voltage: 1.25 V  |  TC0P \u2022 CPU Proximity: 60 \u00B0C  |  "
              "F0Ac \u2022 Fan 0: not answering since " +
                  clock.now->toLocalTime().toString("HH:mm").toStdString());

    // A pass that gets none of its keys back keeps every reading and pin, all marked.
    smc->setKeys({});
    clock.advance(3);
    const std::vector<SMCReading> kept = store->readings();
    store->refreshMenuBarOnly();
    ASSERT_TRUE(awaitCompletion(*store, false));
    EXPECT_EQ(store->readings(), kept);
    EXPECT_EQ(store->menuBarKeys(), (std::vector<std::string>{"VC0C", "TC0P", "F0Ac"}));
    EXPECT_EQ(store->notAnswering().size(), 3u);
    EXPECT_EQ(store->notAnswering().at("F0Ac"), clock.now->addSecs(-3)) << "since it first stopped";
    EXPECT_EQ(store->menuBarTitle(), "");
    EXPECT_TRUE(store->statusToolTip().starts_with("Kelvane \u2022 VC0C \u2022 Voltage: not answering since "))
        << store->statusToolTip();
    EXPECT_EQ(store->statusMessage(), "Loaded 6 sensor readings") << "untouched by pinned passes";

    // Answering again, each comes back.
    smc->setKeys(smallMachine());
    store->refreshMenuBarOnly();
    ASSERT_TRUE(awaitCompletion(*store, false));
    EXPECT_TRUE(store->notAnswering().empty());
    EXPECT_EQ(store->menuBarTitle(), " 1.25 V  45.50\u00B0  1200rpm");
}

// Refresh as the user asks for it finds the sources' chips again; the timer's refreshes do not.
TEST_F(Refresh, RefreshByTheUserRediscoversTheSources) {
    auto source = std::make_shared<ListedSource>();
    auto store = std::make_unique<KelvaneStore>(makeMemoryPreferences(), ReadingSources{{source}}, nullptr,
                                                clock.clock(), false);
    fullRefresh(*store, true);
    fullRefresh(*store);
    EXPECT_EQ(source->rediscovered(), 0);
    store->rediscover();
    EXPECT_EQ(source->rediscovered(), 1);
    EXPECT_TRUE(store->isRefreshing());
    ASSERT_TRUE(awaitCompletion(*store, true));
    store->shutdown();
    store->rediscover();
    EXPECT_EQ(source->rediscovered(), 1) << "a shut-down store asks nothing";
}

TEST_F(Refresh, PassesRunOnLongLivedWorkers) {
    // A tick must not start a thread: passes reuse one worker for full and one for pinned passes.
    const auto threads = [] { return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
    auto store = makeStore();
    store->setMenuBarKeys({"TC0P"});
    fullRefresh(*store, true);
    store->refreshMenuBarOnly();
    ASSERT_TRUE(awaitCompletion(*store, false));
    const auto settled = threads();
    for (int i = 0; i < 5; ++i) {
        store->refreshMenuBarOnly();
        ASSERT_TRUE(awaitCompletion(*store, false));
        fullRefresh(*store);
    }
    EXPECT_EQ(threads(), settled);
    EXPECT_EQ(store->menuBarTitle(), " 45.50\u00B0");
}

TEST_F(Refresh, APinnedPassBeforeTheFirstFullOneAppendsItsReadings) {
    auto prefs = makeMemoryPreferences();
    prefs->setValue("KelvaneMenuBarKeys", QStringList{"TC2C", "TC0P"});
    auto store = makeStore(std::move(prefs));
    store->refreshMenuBarOnly();
    ASSERT_TRUE(awaitCompletion(*store, false));
    EXPECT_EQ(keysOf(store->readings()), (std::vector<std::string>{"TC0P", "TC2C"}));
    EXPECT_EQ(store->menuBarTitle(), " 50.25\u00B0  45.50\u00B0") << "pin order, not reading order";
    EXPECT_FALSE(store->isLoading());
}

TEST_F(Refresh, RegistryFansOnlyFillWhereTheSmcHasNoNumber) {
    auto keys = smallMachine();
    keys.push_back({"F1Ac", "{fds", {0x01, 0x02}});  // no number from the SMC
    smc->setKeys(keys);
    RegistryEntry provider{"VirtualSMC", "SMCSuperIO",
                           std::vector<RegistryProperty>{numberProperty("F0Ac", 999), numberProperty("F1Ac", 1500),
                                                         numberProperty("Tach 1", 1250)}};
    machine.use(gate, std::make_shared<TestRegistry>(std::vector<RegistryEntry>{provider}));
    auto store = makeStore();
    fullRefresh(*store, true);
    std::map<std::string, SMCReading> byKey;
    for (const SMCReading& r : store->readings()) {
        byKey[r.key] = r;
    }
    EXPECT_EQ(byKey.at("F0Ac").value, "1200") << "the SMC's number wins";
    EXPECT_EQ(byKey.at("F1Ac").value, "1500");
    EXPECT_EQ(byKey.at("F1Ac").type, "ioreg");
    EXPECT_EQ(byKey.at("F1Ac").name, "Fan 1");
    EXPECT_EQ(byKey.at("FAN2").name, "Tach 1");
    EXPECT_EQ(byKey.at("FAN2").category, SMCCategory::fans);

    // A pinned registry fan walks the registry; pinned SMC keys alone do not.
    store->setMenuBarKeys({"FAN2"});
    store->refreshMenuBarOnly();
    ASSERT_TRUE(awaitCompletion(*store, false));
    EXPECT_EQ(store->menuBarTitle(), " 1250rpm");
}

// Bytes of real Macs through a whole pass: a 13" M1 MacBook Pro and a MacBookPro11,4.
TEST_F(Refresh, RealMacBytesReadRight) {
    struct Expected {
        const char* key;
        const char* display;
        std::optional<double> number;
    };
    struct Machine {
        const char* name;
        std::vector<ListedKey> keys;
        std::vector<Expected> readings;
    };
    const Machine machines[] = {
        {"M1",
         {{"B0AV", "ui16", {0x7D, 0x2C}},
          {"B0AC", "si16", {0xB9, 0xFE}},
          {"B0AP", "si32", {0x74, 0xF1, 0xFF, 0xFF}},
          {"PHPC", "ioft", {0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}}},
         {{"B0AC", "-0.327 A", -0.327}, {"B0AP", "-3.724 W", -3.724}, {"B0AV", "11.39 V", 11.389}}},
        {"MacBookPro11,4",
         {{"ACPW", "ui32", {0x00, 0x01, 0x4C, 0x08}},
          {"B0AP", "si32", {0x74, 0xF1, 0xFF, 0xFF}},  // not decoded on Intel: the bytes, with no unit
          {"VD0R", "hex_", {0x00, 0x80}}},             // a type nothing decodes, shown as bytes too
         {{"ACPW", "85 W", 85}, {"B0AP", "74F1FFFF", std::nullopt}, {"VD0R", "0080", std::nullopt}}},
    };
    for (const Machine& m : machines) {
        SCOPED_TRACE(m.name);
        machine.use(std::make_shared<TestSMC>(m.keys));
        auto store = makeStore();
        store->refresh(true);
        ASSERT_TRUE(awaitCompletion(*store, true));
        const std::vector<SMCReading>& readings = store->readings();
        ASSERT_EQ(readings.size(), m.readings.size());
        for (std::size_t i = 0; i < readings.size(); ++i) {
            EXPECT_EQ(readings[i].key, m.readings[i].key);
            EXPECT_EQ(readings[i].displayValue(), m.readings[i].display);
            ASSERT_EQ(readings[i].numericValue.has_value(), m.readings[i].number.has_value()) << readings[i].key;
            if (readings[i].numericValue) {
                EXPECT_DOUBLE_EQ(*readings[i].numericValue, *m.readings[i].number);
            }
        }
    }
}

// A pass makes its readings straight from the bytes, with what it keeps of its key set
// from pass to pass.
TEST(Pass, TurnsBytesIntoReadings) {
    LoadPass kept;
    const auto text = [](std::string_view t, std::size_t size) {
        std::vector<std::uint8_t> bytes(t.begin(), t.end());
        bytes.resize(size, 0);
        return bytes;
    };
    using namespace std::string_view_literals;
    const std::vector<ListedKey> keys = {
        {"TC0P", "sp78", sp78(45.5)},
        {"TA0P", "sp78", sp78(-3.25)},
        {"TC9C", "sp78", sp78(50)},
        {"TCAC", "sp78", sp78(51.75)},
        {"TC1C", "sp96", {0x0C, 0x80}},
        {"F0Ac", "fpe2", fpe2(1200.75)},
        {"F0Mn", "fpe2", fpe2(1999.5)},
        {"VC0C", "flt ", fltLE(1.25f)},
        {"VC0G", "flt ", fltLE(std::numeric_limits<float>::quiet_NaN())},  // no number: the bytes
        {"PC0C", "flt ", fltLE(12345.678f)},
        {"ACPW", "ui32", ui32BE(85000)},             // milliwatts
        {"B0AV", "ui16", {0x2E, 0xE0}},              // 12000 mV
        {"B0AC", "si16", {0xFA, 0x0D}},              // -1523 mA
        {"B0AP", "si32", {0x74, 0xF1, 0xFF, 0xFF}},  // only Apple silicon decodes it
        {"BBIN", "flag", {1}},
        {"BNum", "ui8", {2}},
        {"F0ID", "{fds", text("\0\0\0\0Left Side"sv, 16)},
        {"F1ID", "ch8*", text("n/a", 8)},  // a placeholder, never shown
        {"F2ID", "ch8*", {0x01, 0x02}},    // not printable: the bytes
        {"IC0C", "ch8*", text(std::string(32, 'A'), 32)},
        {"VD0R", "hex_", {0x00, 0x80}},
        {"ZZZZ", "ui8 ", {1}},  // not in the catalogue
    };
    const auto shown = [](const std::vector<SMCReading>& readings) {
        std::vector<std::string> lines;
        for (const SMCReading& r : readings) {
            lines.push_back(r.key + " " + r.type + " " + r.displayValue() + " " + r.raw +
                            (r.numericValue ? fmt::format(" {}", *r.numericValue) : ""));
        }
        return lines;
    };
    // Key, type, display value, raw and number; in section order (Battery, CPU, Fans, Power...).
    // The architectures differ only in the battery and power keys that come first.
    const std::vector<std::string> alike = {
        "BBIN flag 1 01 1",
        "BNum ui8 2 02 2",
        "TC0P sp78 45.50 \u00B0C 2D80 45.5",
        "TC1C sp96 50 \u00B0C 0C80 50",
        "TC9C sp78 50 \u00B0C 3200 50",
        "TCAC sp78 51.75 \u00B0C 33C0 51.75",
        "IC0C ch8* AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA "
        "4141414141414141414141414141414141414141414141414141414141414141",
        "F0Ac fpe2 1201 RPM 12C3 1200.75",
        "F0ID {fds Left Side 000000004C6566742053696465000000",
        "F0Mn fpe2 2000 RPM 1F3E 1999.5",
        "F2ID ch8* 0102 0102",  // not printable: the bytes
        "PC0C flt  12345.68 W B6E64046 12345.677734375",
        "TA0P sp78 -3.25 \u00B0C FCC0 -3.25",
        "VC0C flt  1.25 V 0000A03F 1.25",
        "VC0G flt  0000C07F 0000C07F",
        "VD0R hex_ 0080 0080",
    };
    const auto then = [&](std::vector<std::string> first) {
        first.insert(first.end(), alike.begin(), alike.end());
        return first;
    };
    struct Case {
        SMCArchitecture architecture;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {SMCArchitecture::intel, then({
                                     "ACPW ui32 85 W 00014C08 85",
                                     "B0AC si16 -1.523 A FA0D -1.523",
                                     "B0AP si32 74F1FFFF 74F1FFFF",  // not decoded on Intel: the bytes, with no unit
                                     "B0AV ui16 12 V 2EE0 12",
                                 })},
        {SMCArchitecture::appleSilicon, then({
                                            "ACPW ui32 139198.72 W 00014C08 139198.72",
                                            "B0AC si16 3.578 A FA0D 3.578",
                                            "B0AP si32 -3.724 W 74F1FFFF -3.724",
                                            "B0AV ui16 57.39 V 2EE0 57.39",
                                        })},
    };
    ScopedSMC machine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.architecture == SMCArchitecture::intel ? "intel" : "apple silicon");
        auto smc = std::make_shared<TestSMC>(keys);
        smc->knownArchitecture = c.architecture;
        machine.use(smc);

        const SMCLoadResult first = KelvaneStore::loadReadings(kept, {}, {}, true, {}, false);
        ASSERT_TRUE(first.discoveredKeys);
        const std::set<std::string> found = *first.discoveredKeys;
        EXPECT_EQ(found.size(), 21u) << "every key the catalogue knows";
        EXPECT_EQ(shown(first.readings), c.lines);
        EXPECT_EQ(KelvaneStore::loadReadings(kept, {}, {}, false, found, false).readings, first.readings)
            << "the kept key set";

        // Keys that stop answering drop out; the others keep their order.
        smc->keys[code("TC9C")].readResult = 0x85;
        smc->keys[code("F0Ac")].reportedSize = 0;
        std::vector<SMCReading> fewer = first.readings;
        std::erase_if(fewer, [](const SMCReading& r) { return r.key == "TC9C" || r.key == "F0Ac"; });
        EXPECT_EQ(KelvaneStore::loadReadings(kept, {}, {}, false, found, false).readings, fewer);

        // A listing that changes is looked at again.
        std::vector<ListedKey> more = keys;
        more.push_back({"TC2C", "sp78", sp78(47)});
        smc->setKeys(more);
        const SMCLoadResult again = KelvaneStore::loadReadings(kept, {}, {}, true, {}, false);
        ASSERT_TRUE(again.discoveredKeys);
        EXPECT_EQ(again.discoveredKeys->size(), found.size() + 1);
        EXPECT_TRUE(again.discoveredKeys->contains("TC2C"));
        EXPECT_EQ(again.readings.size(), first.readings.size() + 1);
    }

    // One batch reads the first 1024 keys of the set, known to the catalogue or not.
    machine.use(std::make_shared<TestSMC>(keys));
    std::set<std::string> many;
    for (int i = 0; i < 1024; ++i) many.insert(fmt::format("A{:03X}", i));
    many.insert({"TA0P", "TC0P"});
    ASSERT_EQ(*std::next(many.begin(), 1024), "TA0P");
    EXPECT_TRUE(KelvaneStore::loadReadings(kept, {}, {}, false, many, false).readings.empty());
}

TEST(Merge, NaturalOrderWithinACategory) {
    LoadPass kept;
    std::vector<ListedKey> keys;
    for (const char* key : {"TC9C", "TC1C", "TCAD", "TC2C", "TC0P", "TC0p", "B0AC", "VC0C", "F0Ac"}) {
        keys.push_back({key, "ui8 ", {1}});
    }
    const ScopedSMC machine(std::make_shared<TestSMC>(keys));
    EXPECT_EQ(keysOf(KelvaneStore::loadReadings(kept, {}, {}, true, {}, false).readings),
              (std::vector<std::string>{"B0AC", "TC0P", "TC0p", "TC1C", "TC2C", "TC9C", "TCAD", "F0Ac", "VC0C"}));
}

// The sources' readings: the first displayable reading of each key, in the order of their
// sections and keys; beside an SMC, only where the SMC gave no number.
TEST(Merge, SourcesKeepTheFirstDisplayableReadingOfEachKey) {
    LoadPass kept;
    const auto reading = [](const char* key, SMCCategory category, const char* value, std::optional<double> number) {
        return SMCReading{key, "name", category, "hwmon", value, number, "", value};
    };
    auto first = std::make_shared<ListedSource>();
    first->set({
        reading("TC1C", SMCCategory::cpu, "n/a", std::nullopt),  // nothing to show: the next TC1C serves
        reading("TC1C", SMCCategory::cpu, "41", 41),
        reading("TC1C", SMCCategory::cpu, "42", 42),  // never replaces the first
        reading("VIN0", SMCCategory::voltages, "1.2345", 1.2345),
        reading("TC10C", SMCCategory::cpu, "50", 50),
        reading("FAN0", SMCCategory::fans, "", std::nullopt),
        reading("TA0T", SMCCategory::thermal, "25", 25),
    });
    auto second = std::make_shared<ListedSource>();
    second->set({reading("TA0T", SMCCategory::thermal, "26", 26), reading("TC0C", SMCCategory::cpu, "40", 40),
                 reading("TC0P", SMCCategory::cpu, "99", 99)},
                {"nct6798-isa-0290/fan2"});
    const ReadingSources sources{{first, second}};

    ScopedSMC machine(std::make_shared<NoSMCService>());
    const SMCLoadResult alone = KelvaneStore::loadReadings(kept, sources, {}, true, {}, false);
    EXPECT_EQ(keysOf(alone.readings), (std::vector<std::string>{"TC0C", "TC0P", "TC1C", "TC10C", "TA0T", "VIN0"}));
    ASSERT_EQ(alone.readings.size(), 6u);
    EXPECT_EQ(alone.readings[2].value, "41");
    EXPECT_EQ(alone.readings[4].value, "25");
    EXPECT_EQ(alone.readings[5].value, "1.234") << "normalised as an SMC key's value";
    EXPECT_EQ(alone.notAnswering, std::vector<std::string>{"nct6798-isa-0290/fan2"});

    // Beside an SMC, a source fills in only where the SMC gave no number.
    machine.use(std::make_shared<TestSMC>(
        std::vector<ListedKey>{{"TC0P", "sp78", sp78(45.5)}, {"TC1C", "ch8*", {'h', 'o', 't'}}}));
    const SMCLoadResult beside = KelvaneStore::loadReadings(kept, sources, {}, true, {}, false);
    EXPECT_EQ(keysOf(beside.readings), keysOf(alone.readings));
    EXPECT_EQ(beside.readings[1].value, "45.50") << "the SMC's number wins";
    EXPECT_EQ(beside.readings[2].value, "41") << "the SMC's text gives way";
}

TEST(NaturalOrder, DigitRunsCompareByValueUnderTheCLocale) {
    ASSERT_EQ(QLocale().language(), QLocale::C) << "this program runs without a locale";
    const auto line = [](const char* key) {
        return SMCReading{key, "n", SMCCategory::unknown, "ui8 ", "1", 1, "", "01"};
    };
    const QString text = KelvaneStore::exportText({line("TC10C"), line("tc2c"), line("F0Ac"), line("TC2C")}, {});
    EXPECT_TRUE(
        text.endsWith("\nF0Ac\tui8 \tn\t1\tRAW=01\nTC2C\tui8 \tn\t1\tRAW=01\n"
                      "tc2c\tui8 \tn\t1\tRAW=01\nTC10C\tui8 \tn\t1\tRAW=01"))
        << text.toStdString();
}

TEST_F(Refresh, ShutdownDiscardsTheCancelledPass) {
    auto store = makeStore();
    fullRefresh(*store, true);
    store->setMenuBarKeys({"TC0P"});
    store->hideReading(store->readings().back());
    const std::vector<SMCReading> readings = store->readings();
    const int writes = recorder->writes;
    smc->setKeys({});  // applied, the passes would empty the readings

    gate->close_gate();
    store->refresh(true);
    store->refreshMenuBarOnly();
    gate->awaitWaiter();
    // Closing the connection waits for the call in progress, so let the passes go on;
    // their completions cannot be delivered before this test returns to the event loop.
    gate->open_gate();
    store->shutdown();
    EXPECT_FALSE(store->isRefreshing());
    EXPECT_FALSE(store->isRefreshingMenuBar());
    store->refresh(true);
    store->refreshMenuBarOnly();
    EXPECT_FALSE(store->isRefreshing()) << "a shut-down store starts nothing";

    QSignalSpy completions(store.get(), &KelvaneStore::refreshCompleted);
    store->waitForPasses();
    QCoreApplication::processEvents();
    EXPECT_EQ(completions.count(), 0);
    EXPECT_EQ(store->readings(), readings);
    EXPECT_EQ(store->menuBarKeys(), std::vector<std::string>{"TC0P"});
    EXPECT_EQ(recorder->writes, writes);
    EXPECT_EQ(recorder->removals, 0);
}

TEST_F(Refresh, ACancelledPassStopsAroundDiscovery) {
    LoadPass kept;
    const int index = smc->indexCalls;
    const int keys = smc->keyCalls;
    const SMCLoadResult r = KelvaneStore::loadReadings(kept, {}, {"TC0P"}, true, {"TC1C"}, true, [] { return true; });
    EXPECT_TRUE(r.available);
    EXPECT_TRUE(r.readings.empty());
    EXPECT_EQ(r.message, "Refresh cancelled");
    EXPECT_EQ(r.discoveredKeys, std::set<std::string>{"TC1C"});
    EXPECT_EQ(smc->indexCalls, index);
    EXPECT_EQ(smc->keyCalls, keys);

    // Cancelled during discovery: discovery ends, nothing is read after it.
    int asked = 0;
    const SMCLoadResult during =
        KelvaneStore::loadReadings(kept, {}, {"TC0P"}, true, {}, true, [&] { return ++asked > 1; });
    EXPECT_GT(smc->indexCalls, index);
    EXPECT_EQ(smc->keyCalls, keys + 2) << "only #KEY";
    EXPECT_EQ(during.message, "Refresh cancelled");
    EXPECT_EQ(during.discoveredKeys->size(), 6u);
}

TEST_F(Refresh, DiscardingTheStoreWithPassesInFlight) {
    const auto smcCalls = [&] { return smc->keyCalls + smc->indexCalls; };
    int wholePass = 0;
    {
        // Discovery is done once for the process: a pass after it reads the keys alone.
        auto store = makeStore();
        fullRefresh(*store, true);
        const int before = smcCalls();
        fullRefresh(*store, true);
        wholePass = smcCalls() - before;
    }
    ASSERT_GT(wholePass, 4);
    for (int i = 0; i < 20; ++i) {
        auto store = makeStore();
        store->setMenuBarKeys({"TC0P"});
        gate->close_gate();
        store->refresh(true);
        store->refreshMenuBarOnly();
        if (i % 2 == 0) {
            QCoreApplication::processEvents();
        }
        // A pass holds at the SMC when its store goes; the gate opens while the store waits for it.
        gate->awaitWaiter();
        const int before = smcCalls();
        std::thread opener([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gate->open_gate();
        });
        store.reset();
        opener.join();
        // Both passes stopped at the next call instead of reading on for a store that is gone.
        EXPECT_LT(smcCalls() - before, wholePass) << "round " << i;
    }
    // Nothing of theirs reads on, and what they finished reaches nobody.
    const int after = smcCalls();
    QCoreApplication::processEvents();
    EXPECT_EQ(smcCalls(), after);
    // The bridge serves the next store as before.
    auto store = makeStore();
    const int before = smcCalls();
    fullRefresh(*store, true);
    EXPECT_EQ(smcCalls() - before, wholePass);
    EXPECT_FALSE(store->readings().empty());
}

}  // namespace
}  // namespace kelvane::test
