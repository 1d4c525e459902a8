// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/ReadingSource.h"
#include "bridge/WatchedRead.h"
#include "store/Alerts.h"
#include "store/KelvaneStore.h"
#include "store/TemperatureUnit.h"

class QSocketNotifier;

namespace kelvane {

// What the closed panel's tick reads and what it shows, copied to its thread at each start.
struct ClosedTickPlan {
    ReadingSources sources;
    // The owner's watch over the reads of its passes; none: one of the tick's own.
    std::shared_ptr<ReadWatch> reads;
    std::shared_ptr<const std::set<std::string>> keys;  // pinned and alerted
    bool readsFans = false;
    std::vector<std::string> pinned;
    TemperatureUnit unit = TemperatureUnit::celsius;
    std::map<std::string, AlertRule> rules;
    std::chrono::milliseconds period{3000};
    std::chrono::milliseconds deadline{4000};
};

// One tick's result and when its pass ended.
struct ClosedTickSample {
    std::chrono::steady_clock::time_point at;
    std::shared_ptr<const std::set<std::string>> asked;
    SMCLoadResult result;
};

// The pinned tick while the panel is closed, timed by the thread that reads it. The
// thread keeps every result for the owner's thread, which takes them in order (the
// history and the alerts see every tick), but wakes it only when something shown may
// have changed: a pinned value's text, which keys answer, an alert's condition; and at
// the latest after kLongestQuiet, so that what is kept stays small. A pass blocked in a
// read past its deadline is told through a timer the thread arms while it reads: the
// owner then abandons that thread (see ReadWatch) and starts another.
//
// Everything but the thread's loop runs on the owner's thread. The thread touches only
// its own generation's shared state, so one left blocked in a read may end at any time.
class ClosedTick : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kLongestQuiet{30};

    // `arrived` runs when results wait; `overdue` when a pass is past its deadline.
    ClosedTick(std::function<void()> arrived, std::function<void()> overdue);
    ~ClosedTick() override;

    // Starts ticking with `plan`, after stopping any earlier thread. False when no pipe or
    // timer could be made (no file descriptor left): nothing ticks then.
    bool start(ClosedTickPlan plan);
    // Stops the thread, waiting for it while it may still finish in time; one blocked in
    // a read is left to end on its own. What it kept stays to be taken.
    void stop();
    bool running() const { return generation_ != nullptr; }
    // The results kept so far, oldest first.
    std::vector<ClosedTickSample> take();
    // The running pass's hung reads are abandoned and, if it had any, the thread with them
    // and another thread started in its place. How many there were.
    std::size_t abandonHungReads();

    // One thread's shared state: its kept results, its wake-up pipe and its deadline timer.
    struct Generation;

private:
    void retire();

    std::function<void()> arrived_;
    std::function<void()> overdue_;
    ClosedTickPlan plan_;
    std::shared_ptr<Generation> generation_;
    std::thread thread_;
    std::thread::id threadId_;
    QSocketNotifier* wakeNotifier_ = nullptr;
    QSocketNotifier* deadlineNotifier_ = nullptr;
    // Results of threads stopped or abandoned, not yet taken.
    std::vector<ClosedTickSample> left_;
};

}  // namespace kelvane
