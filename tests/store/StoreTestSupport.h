// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ServiceDecorators.h"
#include "bridge/TestSMC.h"
#include "bridge/ReadingSource.h"
#include "bridge/SMCBridge.h"
#include "store/KelvaneStore.h"

namespace kelvane::test {

// Memory preferences that count writes and removals.
class RecordingPreferences : public Preferences {
public:
    // Reads pass straight through and are not counted.
    QVariant value(const QString& key) const override { return inner_->value(key); }
    // The count goes up before forwarding and without looking at the old value, so writing the
    // same value twice counts as two writes.
    void setValue(const QString& key, const QVariant& value) override {
        ++writes;
        inner_->setValue(key, value);
    }
    void remove(const QString& key) override {
        ++removals;
        inner_->remove(key);
    }
    // Both counters run from construction and are never reset here, so a test interested in one
    // step should compare the values before and after it.
    int writes = 0;
    int removals = 0;

private:
    std::unique_ptr<Preferences> inner_ = makeMemoryPreferences();
};

// A clock the test moves by hand.
struct ManualClock {
    // Shared ownership lets every function returned by clock() see later advances, even if this
    // struct has been copied or destroyed.
    std::shared_ptr<QDateTime> now = std::make_shared<QDateTime>(QDateTime(QDate(2025, 3, 3), QTime(9, 5, 7), Qt::UTC));
    KelvaneStore::Clock clock() const {
        return [now = now] { return *now; };
    }
    // The cast drops fractions of a millisecond: 1.5 moves the clock by 1500 ms, 0.0004 leaves it
    // where it is.
    void advance(double seconds) { *now = now->addMSecs(static_cast<qint64>(seconds * 1000)); }
};

// The type and the raw bytes are the same for every reading made here. They do not follow `value`
// or `number`, so don't use this helper to test decoding.
inline SMCReading reading(std::string key, std::string value, std::optional<double> number, std::string unit,
                          SMCCategory category = SMCCategory::cpu, std::string name = "Sensor") {
    return SMCReading{key, std::move(name), category, "sp78", std::move(value), number, std::move(unit), "2D80"};
}

// Waits for the next completion of the given kind. Completions arrive through
// the event loop, so nothing can be missed between starting a pass and this call.
inline bool awaitCompletion(KelvaneStore& store, bool full) {
    // This spy starts empty, so only completions delivered after this point count.
    QSignalSpy spy(&store, &KelvaneStore::refreshCompleted);
    qsizetype checked = 0;
    for (;;) {
        // `checked` remembers how far the list has been scanned. If a pinned completion comes
        // first, it moves from 0 to 1, and after the next wait only the new entry is looked at.
        for (; checked < spy.count(); ++checked) {
            if (spy.at(checked).at(0).toBool() == full) {
                return true;
            }
        }
        // The 20 seconds apply to each signal, not to the whole call, so completions of the other
        // kind extend the total wait.
        if (!spy.wait(20000)) {
            return false;
        }
    }
}

// Waits until `spy` has recorded `count` signals.
inline bool awaitCount(QSignalSpy& spy, qsizetype count) {
    // `count` is the total since the spy was made, not the number still to come. A spy that
    // already holds enough returns at once.
    while (spy.count() < count) {
        if (!spy.wait(20000)) {
            return false;
        }
    }
    return true;
}

// Failures are recorded without stopping the test, and the caller then gets an empty object. Valid
// JSON whose top level is an array also gives an empty object, but records no failure.
inline QJsonObject readJsonFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << path.toStdString();
    return doc.object();
}

// The SMC of a small machine with known keys.
inline std::vector<ListedKey> smallMachine() {
    return {
        {"TC0P", "sp78", sp78(45.5)}, {"TC2C", "sp78", sp78(50.25)},  {"TC1C", "sp78", sp78(48)},
        {"F0Ac", "fpe2", fpe2(1200)}, {"VC0C", "flt ", fltLE(1.25f)}, {"B0AC", "si16", {0xFA, 0x0D}},  // -1523 mA
        {"ZZZZ", "ui8 ", {1}},  // not in the catalogue
    };
}

// A reading source that gives what the test sets, from any thread.
class ListedSource : public ReadingSource {
public:
    // A null `keys` asks for everything, while an empty set matches nothing. The same filter
    // applies to the keys that don't answer, and filtered calls count as reads too.
    SourcePass read(const std::set<std::string>* keys) override {
        const std::lock_guard lock(mutex_);
        ++reads_;
        SourcePass pass;
        for (const SMCReading& r : readings_) {
            if (!keys || keys->contains(r.key)) pass.readings.push_back(r);
        }
        for (const std::string& key : notAnswering_) {
            if (!keys || keys->contains(key)) pass.notAnswering.push_back(key);
        }
        return pass;
    }
    void rediscover() override {
        const std::lock_guard lock(mutex_);
        ++rediscovered_;
    }
    std::map<std::string, std::string> legacyKeys() override {
        const std::lock_guard lock(mutex_);
        return legacy_;
    }

    // Both lists change under one lock, so a concurrent read never mixes old and new. Leaving out
    // the second argument clears the keys set as not answering before.
    void set(std::vector<SMCReading> readings, std::vector<std::string> notAnswering = {}) {
        const std::lock_guard lock(mutex_);
        readings_ = std::move(readings);
        notAnswering_ = std::move(notAnswering);
    }
    void setLegacyKeys(std::map<std::string, std::string> legacy) {
        const std::lock_guard lock(mutex_);
        legacy_ = std::move(legacy);
    }
    int rediscovered() const {
        const std::lock_guard lock(mutex_);
        return rediscovered_;
    }
    int reads() const {
        const std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    // Mutable so that the const counters can lock it as well.
    mutable std::mutex mutex_;
    std::vector<SMCReading> readings_;
    std::vector<std::string> notAnswering_;
    std::map<std::string, std::string> legacy_;
    int reads_ = 0;
    int rediscovered_ = 0;
};

// A store over preferences that count their writes, with no pass started.
class StoreOverRecordedPreferences : public ::testing::Test {
protected:
    StoreOverRecordedPreferences() {
        auto prefs = std::make_unique<RecordingPreferences>();
        // The raw pointer has to be taken before the move, which leaves `prefs` empty.
        recorder = prefs.get();
        store = std::make_unique<KelvaneStore>(std::move(prefs), nullptr, KelvaneStore::Clock{}, false);
    }
    // Puts readings in place through a full pass.
    void giveReadings(const std::vector<ListedKey>& keys) {
        // The machine must be in place before the pass starts, or the pass would read the previous
        // one.
        machine.use(std::make_shared<TestSMC>(keys));
        store->refresh(true);
        // A failed assertion here only leaves this helper. The calling test goes on unless it
        // checks for a fatal failure.
        ASSERT_TRUE(awaitCompletion(*store, true));
    }

    // Declared before the store so that it is destroyed after it: the store goes away while this
    // machine is still installed.
    ScopedSMC machine;
    // Not owned: it points into the preferences handed to the store, so don't use it once the
    // store is gone.
    RecordingPreferences* recorder = nullptr;
    std::unique_ptr<KelvaneStore> store;
};

}  // namespace kelvane::test
