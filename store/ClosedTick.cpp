// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/ClosedTick.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>

#include "store/LoadPass.h"
#include "store/Plausibility.h"

namespace kelvane {

namespace {

using SteadyClock = std::chrono::steady_clock;

// However long the deadline, stopping waits no longer than this for a pass.
constexpr auto kLongestWait = std::chrono::seconds(1);

// Armed, it fires after `length` and again every `length`; zero disarms it.
void armDeadline(int fd, std::chrono::milliseconds length) {
    if (fd < 0) return;
    itimerspec timer{};
    timer.it_value.tv_sec = static_cast<time_t>(length.count() / 1000);
    timer.it_value.tv_nsec = static_cast<long>(length.count() % 1000) * 1000000L;
    timer.it_interval = timer.it_value;
    ::timerfd_settime(fd, 0, &timer, nullptr);
}

// What the tray shows of one tick, as far as a tick decides it.
struct Shown {
    std::vector<std::string> pinned;  // per pinned key: its shown text, or empty when not shown
    std::set<std::string> silent;     // asked for and not given back

    friend bool operator==(const Shown&, const Shown&) = default;
};

const SMCReading* lastReadingOf(const SMCLoadResult& result, const std::string& key) {
    const SMCReading* found = nullptr;
    for (const SMCReading& reading : result.readings) {
        if (reading.key == key) found = &reading;
    }
    return found;
}

Shown shownBy(const SMCLoadResult& result, const ClosedTickPlan& plan) {
    Shown shown;
    for (const std::string& key : plan.pinned) {
        const SMCReading* reading = lastReadingOf(result, key);
        if (!reading || !reading->hasDisplayableValue() || isImplausible(*reading)) {
            shown.pinned.emplace_back();
            continue;
        }
        const SMCReading displayed = displayedReading(*reading, plan.unit);
        // The title and the tooltip are made of these alone.
        shown.pinned.push_back(displayed.name + '\x1f' + displayed.value + '\x1f' + displayed.unit);
    }
    shown.silent.insert(plan.keys->begin(), plan.keys->end());
    shown.silent.insert(result.notAnswering.begin(), result.notAnswering.end());
    for (const SMCReading& reading : result.readings) shown.silent.erase(reading.key);
    return shown;
}

bool conditionHolds(const SMCReading* reading, const AlertRule& rule) {
    if (!reading || !reading->numericValue || !std::isfinite(*reading->numericValue) || isImplausible(*reading)) {
        return false;
    }
    const double v = *reading->numericValue;
    return rule.direction == AlertDirection::above ? v > rule.limit : v < rule.limit;
}

}  // namespace

struct ClosedTick::Generation {
    Generation() {
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
        deadline = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    }
    ~Generation() {
        for (int fd : {wake[0], wake[1], deadline}) {
            if (fd >= 0) ::close(fd);
        }
    }
    Generation(const Generation&) = delete;
    Generation& operator=(const Generation&) = delete;

    void signal() const {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const auto written = ::write(wake[1], &byte, 1);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<ClosedTickSample> pending;
    bool quit = false;
    bool reading = false;
    bool ended = false;
    std::atomic<bool> stopRequested{false};
    int wake[2] = {-1, -1};
    int deadline = -1;
};

namespace {

void runTicks(const std::shared_ptr<ClosedTick::Generation>& g, const ClosedTickPlan& plan) {
    std::optional<Shown> told;
    std::map<std::string, bool> holding;
    LoadPass pass(plan.reads);
    // Coarse: the kernel may fold this thread's wake-up into another's, as the main thread's
    // timer allowed (a fiftieth of the period: 60 ms at 3 s, 20 ms at 1 s).
    const auto slack = std::chrono::duration_cast<std::chrono::nanoseconds>(plan.period / 50);
    ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(std::max<std::int64_t>(slack.count(), 1)), 0, 0, 0);
    auto next = SteadyClock::now() + plan.period;
    for (;;) {
        {
            std::unique_lock lock(g->mutex);
            if (g->changed.wait_until(lock, next, [&g] { return g->quit; })) break;
            g->reading = true;
        }
        armDeadline(g->deadline, plan.deadline);
        SMCLoadResult result = KelvaneStore::loadReadings(
            pass, plan.sources, *plan.keys, false, *plan.keys, plan.readsFans, [&g] { return g->stopRequested.load(); },
            plan.keys.get());
        armDeadline(g->deadline, std::chrono::milliseconds(0));
        const auto now = SteadyClock::now();

        bool tell = false;
        if (!result.cancelled) {
            Shown shown = shownBy(result, plan);
            tell = shown != told;
            told = std::move(shown);
            // While a condition holds, or just stopped holding, every tick counts: the alert
            // fires on time, and one that holds shows its value.
            for (const auto& [key, rule] : plan.rules) {
                const bool holds = conditionHolds(lastReadingOf(result, key), rule);
                bool& held = holding[key];
                tell = tell || holds || held;
                held = holds;
            }
        }
        {
            const std::lock_guard lock(g->mutex);
            g->reading = false;
            if (g->quit) break;
            if (!result.cancelled) {
                g->pending.push_back(ClosedTickSample{now, plan.keys, std::move(result)});
            }
            tell = tell || (!g->pending.empty() && now - g->pending.front().at >= ClosedTick::kLongestQuiet);
        }
        if (tell) g->signal();
        next += plan.period;
        if (next <= now) next = now + plan.period;  // late: no burst of ticks to catch up
    }
    const std::lock_guard lock(g->mutex);
    g->ended = true;
    g->changed.notify_all();
}

}  // namespace

ClosedTick::ClosedTick(std::function<void()> arrived, std::function<void()> overdue)
    : arrived_(std::move(arrived)), overdue_(std::move(overdue)) {}

ClosedTick::~ClosedTick() { stop(); }

bool ClosedTick::start(ClosedTickPlan plan) {
    stop();
    auto g = std::make_shared<Generation>();
    if (g->wake[0] < 0 || g->deadline < 0) return false;
    plan_ = std::move(plan);
    if (!plan_.reads) plan_.reads = std::make_shared<ReadWatch>();
    thread_ = std::thread([g, plan = plan_] { runTicks(g, plan); });
    threadId_ = thread_.get_id();
    generation_ = g;

    wakeNotifier_ = new QSocketNotifier(g->wake[0], QSocketNotifier::Read, this);
    connect(wakeNotifier_, &QSocketNotifier::activated, this, [this, fd = g->wake[0]] {
        char bytes[16];
        while (::read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes)) {
        }
        arrived_();
    });
    deadlineNotifier_ = new QSocketNotifier(g->deadline, QSocketNotifier::Read, this);
    connect(deadlineNotifier_, &QSocketNotifier::activated, this, [this, fd = g->deadline] {
        std::uint64_t expirations = 0;
        [[maybe_unused]] const auto got = ::read(fd, &expirations, sizeof expirations);
        overdue_();
    });
    return true;
}

void ClosedTick::stop() {
    if (!generation_) return;
    const std::shared_ptr<Generation> g = generation_;
    bool ended = false;
    {
        std::unique_lock lock(g->mutex);
        g->quit = true;
        g->stopRequested = true;
        g->changed.notify_all();
        const auto wait = std::min<SteadyClock::duration>(plan_.deadline, kLongestWait);
        ended = g->changed.wait_for(lock, wait, [&g] { return g->ended; });
    }
    if (ended) {
        thread_.join();
    } else {
        // Blocked in a read that may never return: it ends on its own, touching only its generation.
        plan_.reads->abandonReadsOf(threadId_, SteadyClock::duration::zero());
        thread_.detach();
    }
    retire();
}

std::vector<ClosedTickSample> ClosedTick::take() {
    std::vector<ClosedTickSample> samples = std::move(left_);
    left_.clear();
    if (generation_) {
        const std::lock_guard lock(generation_->mutex);
        std::move(generation_->pending.begin(), generation_->pending.end(), std::back_inserter(samples));
        generation_->pending.clear();
    }
    return samples;
}

std::size_t ClosedTick::abandonHungReads() {
    if (!generation_) return 0;
    {
        const std::lock_guard lock(generation_->mutex);
        if (!generation_->reading) return 0;  // the pass ended meanwhile
    }
    // A read counts as hung once it alone has taken half the deadline.
    const std::size_t hung = plan_.reads->abandonReadsOf(threadId_, plan_.deadline / 2);
    if (hung == 0) return 0;
    {
        const std::lock_guard lock(generation_->mutex);
        generation_->quit = true;
        generation_->stopRequested = true;
        generation_->changed.notify_all();
    }
    thread_.detach();
    retire();
    // Later passes refuse the hung read at once, so the tick goes on without it.
    ClosedTickPlan plan = plan_;
    start(std::move(plan));
    return hung;
}

void ClosedTick::retire() {
    {
        const std::lock_guard lock(generation_->mutex);
        std::move(generation_->pending.begin(), generation_->pending.end(), std::back_inserter(left_));
        generation_->pending.clear();
    }
    // Possibly from inside one of their own signals: deleted later, silent until then.
    for (QSocketNotifier** notifier : {&wakeNotifier_, &deadlineNotifier_}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
    generation_.reset();
}

}  // namespace kelvane
