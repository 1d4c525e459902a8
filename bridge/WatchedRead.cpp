// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/WatchedRead.h"

#include <algorithm>

namespace kelvane {

WatchedRead::WatchedRead(ReadWatch& watch, std::string what) : watch_(watch), what_(std::move(what)) {
    const std::lock_guard lock(watch_.mutex_);
    allowed_ = std::none_of(watch_.running_.begin(), watch_.running_.end(),
                            [this](const ReadWatch::Entry& e) { return e.hung && *e.what == what_; });
    if (allowed_) {
        watch_.running_.push_back({this, &what_, std::this_thread::get_id(), std::chrono::steady_clock::now(), false});
    }
}

WatchedRead::~WatchedRead() {
    if (!allowed_) return;
    const std::lock_guard lock(watch_.mutex_);
    std::erase_if(watch_.running_, [this](const ReadWatch::Entry& e) { return e.read == this; });
}

std::size_t ReadWatch::abandonReadsOf(std::thread::id thread, std::chrono::steady_clock::duration runningFor) {
    const std::lock_guard lock(mutex_);
    const auto startedBefore = std::chrono::steady_clock::now() - runningFor;
    std::size_t count = 0;
    for (Entry& e : running_) {
        if (e.thread == thread && e.start <= startedBefore) {
            e.hung = true;
            ++count;
        }
    }
    return count;
}

std::size_t ReadWatch::hungReads() const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(running_.begin(), running_.end(), [](const Entry& e) { return e.hung; }));
}

}  // namespace kelvane
