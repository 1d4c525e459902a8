// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CallThread.h"

namespace kelvane {

// Files whose read is blocked right now (a hung driver, a FIFO in place of an
// attribute): until that read comes back, they are not read again. Kept by
// each source for its own files.
class HungFiles {
public:
    bool contains(const std::string& file) const {
        const std::lock_guard lock(mutex_);
        return files_.contains(file);
    }
    void insert(const std::string& file) {
        const std::lock_guard lock(mutex_);
        files_.insert(file);
    }
    void erase(const std::string& file) {
        const std::lock_guard lock(mutex_);
        files_.erase(file);
    }
    std::size_t size() const {
        const std::lock_guard lock(mutex_);
        return files_.size();
    }

private:
    mutable std::mutex mutex_;
    std::multiset<std::string> files_;
};

// Threads kept for runs under deadlines, so that a source's passes do not start a
// thread each: a worker whose run is done takes the next one. A worker whose run
// hangs is busy until the run returns, and another takes the next run.
class DeadlineWorkers {
public:
    DeadlineWorkers();
    ~DeadlineWorkers();
    DeadlineWorkers(const DeadlineWorkers&) = delete;
    DeadlineWorkers& operator=(const DeadlineWorkers&) = delete;

    // Runs `task` on an idle worker, or on a new one when none is idle.
    void run(std::function<void()> task);
    // Workers alive, idle or in a run.
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<CallThread>> workers_;
};

struct Deadlines {
    std::chrono::milliseconds perRun{500};  // one run longer than this is given up
    std::chrono::milliseconds total{3000};  // and the whole set after this
};

// Runs job(0) … job(count - 1) in order on worker threads, so that the caller
// waits for none longer than its deadline. A run that overruns is given up:
// its file (what(i)) counts as hung until the run comes back, and the next
// runs go on in a new worker; a run whose file is hung is not started. The
// jobs must hold what they use (a worker given up outlives the call). Returns
// each run's result, none for those given up or not run. The workers come from
// `pool` where one is given, else they are threads of the call's own.
template <class T>
std::vector<std::optional<T>> runWithDeadlines(std::size_t count, std::function<std::optional<T>(std::size_t)> job,
                                               std::function<std::string(std::size_t)> what,
                                               std::shared_ptr<HungFiles> hung, Deadlines deadlines = {},
                                               DeadlineWorkers* pool = nullptr) {
    using Clock = std::chrono::steady_clock;
    struct State {
        std::mutex mutex;
        std::condition_variable finished;
        std::size_t next = 0, settled = 0;
        std::vector<std::optional<T>> results;
        std::vector<Clock::time_point> started;
        std::vector<std::size_t> claimedBy;
        std::vector<char> done, givenUp;
        std::vector<std::string> files;  // what(i) of the runs given up
        bool over = false;
    };
    auto state = std::make_shared<State>();
    state->results.resize(count);
    state->started.resize(count);
    state->claimedBy.resize(count);
    state->done.resize(count);
    state->givenUp.resize(count);
    state->files.resize(count);
    if (count == 0) return {};

    const auto work = [state, count, job, what, hung](std::size_t worker) {
        for (;;) {
            std::size_t i;
            {
                const std::lock_guard lock(state->mutex);
                if (state->over || state->next >= count) return;
                i = state->next++;
                state->started[i] = Clock::now();
                state->claimedBy[i] = worker;
            }
            std::optional<T> result;
            bool skipped = false;
            if (hung->contains(what(i))) {
                skipped = true;
            } else {
                result = job(i);
            }
            const std::lock_guard lock(state->mutex);
            if (state->givenUp[i]) {
                // Back at last: the file may be read again; another worker took over.
                hung->erase(state->files[i]);
                return;
            }
            state->done[i] = 1;
            if (!skipped && !state->over) state->results[i] = std::move(result);
            if (++state->settled == count) state->finished.notify_all();
        }
    };

    std::vector<std::thread> workers;
    std::vector<char> stuck;
    std::size_t started = 0;
    const auto startWorker = [&] {
        const std::size_t worker = started++;
        stuck.push_back(0);
        if (pool) pool->run([work, worker] { work(worker); });
        else workers.emplace_back(work, worker);
    };
    startWorker();
    const auto end = Clock::now() + deadlines.total;
    std::unique_lock lock(state->mutex);
    while (state->settled < count) {
        const auto now = Clock::now();
        if (now >= end) break;
        state->finished.wait_for(lock, std::min<Clock::duration>(deadlines.perRun / 4, end - now));
        if (state->settled == count) break;
        // Runs claimed, not done, and past their deadline.
        const auto late = Clock::now() - deadlines.perRun;
        for (std::size_t i = 0; i < state->next; ++i) {
            if (state->done[i] || state->givenUp[i] || state->started[i] > late) continue;
            state->givenUp[i] = 1;
            state->files[i] = what(i);
            hung->insert(state->files[i]);
            stuck[state->claimedBy[i]] = 1;
            ++state->settled;
            if (state->next < count) startWorker();
        }
    }
    for (std::size_t i = 0; i < state->next; ++i) {
        if (state->done[i] || state->givenUp[i]) continue;
        state->givenUp[i] = 1;
        state->files[i] = what(i);
        hung->insert(state->files[i]);
        stuck[state->claimedBy[i]] = 1;
    }
    state->over = true;
    std::vector<std::optional<T>> results = std::move(state->results);
    lock.unlock();
    for (std::size_t w = 0; w < workers.size(); ++w) {
        if (stuck[w]) {
            workers[w].detach();
        } else {
            workers[w].join();
        }
    }
    return results;
}

}  // namespace kelvane
