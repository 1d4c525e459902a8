#include "bridge/WatchedRead.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

namespace kelvane {

namespace {

struct Entry {
    const WatchedRead* read;
    const std::string* what;  // the read's own, alive as long as the entry
    std::thread::id thread;
    std::chrono::steady_clock::time_point start;
    bool hung;
};

struct Registry {
    std::mutex mutex;
    std::vector<Entry> running;  // a handful at most: the reads in progress right now
};

// Never destroyed: a hung read may return while the process exits.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

}  // namespace

WatchedRead::WatchedRead(std::string what) : what_(std::move(what)) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    allowed_ = std::none_of(r.running.begin(), r.running.end(),
                            [this](const Entry& e) { return e.hung && *e.what == what_; });
    if (allowed_) r.running.push_back({this, &what_, std::this_thread::get_id(), std::chrono::steady_clock::now(), false});
}

WatchedRead::~WatchedRead() {
    if (!allowed_) return;
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    std::erase_if(r.running, [this](const Entry& e) { return e.read == this; });
}

std::size_t WatchedRead::abandonReadsOf(std::thread::id thread, std::chrono::steady_clock::duration runningFor) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    const auto startedBefore = std::chrono::steady_clock::now() - runningFor;
    std::size_t count = 0;
    for (Entry& e : r.running) {
        if (e.thread == thread && e.start <= startedBefore) {
            e.hung = true;
            ++count;
        }
    }
    return count;
}

std::size_t WatchedRead::hungReads() {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    return static_cast<std::size_t>(std::count_if(r.running.begin(), r.running.end(), [](const Entry& e) { return e.hung; }));
}

}  // namespace kelvane
