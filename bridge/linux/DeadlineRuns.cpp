// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeadlineRuns.h"

namespace kelvane {

struct DeadlineWorkers::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idled;  // a worker began to wait
    std::deque<std::function<void()>> tasks;
    std::size_t idle = 0;
    std::size_t alive = 0;
    bool ending = false;
};

DeadlineWorkers::DeadlineWorkers() : state_(std::make_shared<State>()) {}

DeadlineWorkers::~DeadlineWorkers() {
    const std::lock_guard lock(state_->mutex);
    state_->ending = true;
    state_->wake.notify_all();
}

void DeadlineWorkers::run(std::function<void()> task) {
    std::unique_lock lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    // A worker whose run has just settled is about to wait again (its caller may already be
    // at the next pass): a moment for it, rather than a thread more. A hung one costs that moment.
    const auto enough = [this] { return state_->idle >= state_->tasks.size(); };
    if (!enough() && state_->alive > state_->idle) state_->idled.wait_for(lock, std::chrono::milliseconds(1), enough);
    if (enough()) {
        state_->wake.notify_one();
        return;
    }
    ++state_->alive;
    lock.unlock();
    // Detached: a worker in a hung run may outlive the pool, and ends when the run returns.
    std::thread([state = state_] { serve(state); }).detach();
}

std::size_t DeadlineWorkers::size() const {
    const std::lock_guard lock(state_->mutex);
    return state_->alive;
}

void DeadlineWorkers::serve(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        ++state->idle;
        state->idled.notify_all();
        state->wake.wait(lock, [&] { return state->ending || !state->tasks.empty(); });
        --state->idle;
        if (state->tasks.empty()) break;  // ending, and nothing left to run
        auto task = std::move(state->tasks.front());
        state->tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // what the run held goes before the worker waits again
        lock.lock();
        if (state->ending && state->tasks.empty()) break;
    }
    --state->alive;
}

}  // namespace kelvane
