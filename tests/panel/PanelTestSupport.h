// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bridge/SMCBridge.h"
#include "bridge/replay/Dump.h"
#include "panel/PanelView.h"
#include "store/KelvaneStore.h"
#include "store/Preferences.h"

namespace kelvane::test {

inline std::string machinePath(const std::string& file) {
    const char* dir = std::getenv("KELVANE_MACHINES_DIR");
    return std::string(dir ? dir : "tests/machines") + "/" + file;
}

// Makes the SMC and registry of a captured machine the ones the bridge talks to.
inline bool replayMachine(const std::string& file) {
    const auto loaded = loadDump(machinePath(file));
    if (!loaded) {
        ADD_FAILURE() << loaded.error.text();
        return false;
    }
    SMCBridge::setService(makeReplayedService(*loaded.dump));
    SMCBridge::setRegistry(makeReplayedRegistry(*loaded.dump));
    return true;
}

// Waits for the next completion of a full refresh.
inline bool awaitFullRefresh(KelvaneStore& store) {
    QSignalSpy spy(&store, &KelvaneStore::refreshCompleted);
    return QTest::qWaitFor(
        [&] {
            for (const QList<QVariant>& args : spy) {
                if (args.at(0).toBool()) return true;
            }
            return false;
        },
        20000);
}

// A store on memory preferences, refreshed once against the replayed machine.
inline std::unique_ptr<KelvaneStore> refreshedStore() {
    auto store = std::make_unique<KelvaneStore>(makeMemoryPreferences(), nullptr, KelvaneStore::Clock{}, false);
    store->refresh(true);
    EXPECT_TRUE(awaitFullRefresh(*store));
    return store;
}

// The shell's side, recorded. The login item can be made to refuse changes.
class RecordingActions : public PanelActions {
public:
    bool loginItemEnabled() override {
        ++loginReads;
        return loginEnabled;
    }
    void setLoginItemEnabled(bool enabled) override {
        loginRequests.push_back(enabled);
        if (!refuseLogin) loginEnabled = enabled;
    }
    void copyToClipboard(const QString& text) override { copied.push_back(text); }
    void openUrl(const QUrl& url) override { opened.push_back(url); }
    void quit() override { ++quits; }

    bool loginEnabled = false;
    bool refuseLogin = false;
    int loginReads = 0;
    std::vector<bool> loginRequests;
    std::vector<QString> copied;
    std::vector<QUrl> opened;
    int quits = 0;
};

}  // namespace kelvane::test
