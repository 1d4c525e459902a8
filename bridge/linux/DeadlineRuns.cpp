// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeadlineRuns.h"

namespace kelvane {

DeadlineWorkers::DeadlineWorkers() = default;

// Idle workers end here; one still in a run is left to end when the run returns.
DeadlineWorkers::~DeadlineWorkers() = default;

void DeadlineWorkers::run(std::function<void()> task) {
    const std::lock_guard lock(mutex_);
    for (const auto& worker : workers_)
        if (worker->post(task)) return;
    // A worker whose run has just settled is about to be free (its caller may already be at the
    // next pass): a moment for it, rather than a thread more. A hung one costs only that moment.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    for (const auto& worker : workers_)
        if (worker->waitUntil(until) && worker->post(task)) return;
    workers_.push_back(std::make_unique<CallThread>());
    workers_.back()->post(std::move(task));
}

std::size_t DeadlineWorkers::size() const {
    const std::lock_guard lock(mutex_);
    return workers_.size();
}

}  // namespace kelvane
