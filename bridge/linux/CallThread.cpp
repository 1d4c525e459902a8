// SPDX-License-Identifier: GPL-3.0-or-later
#include "CallThread.h"

namespace kelvane {

CallThread::CallThread() : state_(std::make_shared<State>()), thread_([state = state_] { run(state); }) {}

CallThread::~CallThread() {
    std::unique_lock lock(state_->mutex);
    state_->stop = true;
    const bool busy = state_->busy;
    lock.unlock();
    state_->changed.notify_all();
    if (busy) thread_.detach();  // blocked in a call: it ends when the call returns
    else thread_.join();
}

bool CallThread::post(std::function<void()> call) {
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->busy || state_->stop) return false;
        state_->call = std::move(call);
        state_->busy = true;
    }
    state_->changed.notify_all();
    return true;
}

bool CallThread::waitUntil(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_until(lock, until, [this] { return !state_->busy; });
}

void CallThread::run(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return state->busy || state->stop; });
        if (!state->busy) return;
        auto call = std::move(state->call);
        state->call = nullptr;
        lock.unlock();
        call();
        call = nullptr;  // what it owned goes before the caller hears it returned
        lock.lock();
        state->busy = false;
        state->changed.notify_all();
    }
}

}  // namespace kelvane
