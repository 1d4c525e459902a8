// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvane {

// A thread that runs one call at a time for a caller that will not wait past a deadline:
// a library call that may block in a driver. A call still running when its caller gave up
// keeps the thread busy, and further calls are refused until it returns. Whatever a call
// uses must be owned by the call itself (captured by value), since it may outlive its caller
// and this object: a thread still in a call when this object goes is left to finish on its own.
class CallThread {
public:
    CallThread();
    ~CallThread();
    CallThread(const CallThread&) = delete;
    CallThread& operator=(const CallThread&) = delete;

    // False, and `call` is dropped, while an earlier call has not returned.
    bool post(std::function<void()> call);
    // True once the posted call has returned; false at `until` if it has not.
    bool waitUntil(std::chrono::steady_clock::time_point until);

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::function<void()> call;
        bool busy = false;
        bool stop = false;
    };
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace kelvane
