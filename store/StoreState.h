// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The store's fields, shared by the files that implement KelvaneStore.

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/ClosedTick.h"
#include "store/KelvaneStore.h"
#include "store/PassPolicy.h"
#include "store/PassThread.h"
#include "store/StoredPreferences.h"

namespace kelvane {

inline constexpr std::size_t kMaximumPins = 6;

// In the order of a pass: section title, then key in natural order.
void orderStoreReadings(std::vector<SMCReading>& readings);

struct KelvaneStore::State {
    std::unique_ptr<Preferences> preferences;
    ReadingSources sources;
    Clock clock;

    // Published.
    std::vector<SMCReading> readings;
    bool isLoading = false;
    QDateTime lastUpdated;
    QString statusMessage = QStringLiteral("Ready");
    bool smcAvailable = false;
    SMCSamplingRate samplingRate = SMCSamplingRate::medium;
    SMCWindowDisplayMode displayMode = SMCWindowDisplayMode::fixed;
    double manualPopoverWidth = kDefaultPopoverWidth;
    double manualPopoverHeight = kDefaultPopoverHeight;
    std::set<std::string> hiddenKeys;
    std::vector<std::string> menuBarKeys;
    // History, alerts and the temperature unit.
    ReadingWatch watch;

    // Private. The workers are declared before the passes that run on them. A read one
    // pass hangs in is left out of the other's too.
    std::shared_ptr<ReadWatch> reads = std::make_shared<ReadWatch>();
    PassWorker fullPassWorker{reads};
    PassWorker menuBarPassWorker{reads};
    std::optional<PassThread> refreshTask;
    std::string lastPostedMenuBarTitle;
    std::string lastPostedMenuBarToolTip;
    std::optional<SMCWindowDisplayMode> lastPostedDisplayMode;
    long long lastPostedVisibleReadingCount = -1;
    std::optional<PassThread> menuBarRefreshTask;
    // What a pinned-keys pass reads; null until the next one after the pins or alerts change.
    std::shared_ptr<const std::set<std::string>> menuBarPassKeys;
    bool menuBarPassReadsFans = false;
    std::set<std::string> discoveredCompatibleKeys;
    QDateTime lastFullDiscovery;
    double discoveryInterval = 300;

    std::chrono::milliseconds passDeadline = kPassDeadline;
    // Passes given up in a row for reads that did not return; a request gives up after a few.
    PassRetries fullRetries;
    PassRetries menuBarRetries;
    // Whether the saved choices were checked for release 0.1.0's keys.
    bool legacyChecked = false;
    // Keys that stopped answering, and since when.
    std::map<std::string, QDateTime> notAnswering;

    // The pinned tick timed on its own thread while the panel is closed; made at first use.
    std::unique_ptr<ClosedTick> closedTick;
    bool closedTickTimed = false;
    std::chrono::milliseconds closedTickPeriod{0};  // 0: the sampling rate's
    // When the last closed tick that reached a data source ended: lastUpdated at the opening.
    QDateTime closedTickUpdated;

    bool shutDown = false;
    std::uint64_t nextPassId = 1;
    // Passes cancelled by shutdown(); they may still be finishing.
    std::vector<PassThread> cancelled;

    QDateTime now() const { return clock ? clock() : QDateTime::currentDateTimeUtc(); }
};

}  // namespace kelvane
