// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvane {

class WatchedRead;

// The reads in flight of whoever runs passes (a store, a snapshot), for reads that
// may block for ever: a sysfs file of a hung driver, a FIFO put in place of one.
// When a pass overruns its deadline, the reads its thread is blocked in become
// hung: the pass is given up, and until a hung read returns, reads of the same
// thing are refused at once, so that later passes leave that reading out instead
// of queueing behind it. A hung read may return after its runner is gone: hold
// this by a shared pointer that every pass keeps.
class ReadWatch {
public:
    ReadWatch() = default;
    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;

    // Marks the reads `thread` has been in for at least `runningFor` as hung;
    // returns how many there were. A read only just begun is not hung.
    std::size_t abandonReadsOf(std::thread::id thread, std::chrono::steady_clock::duration runningFor);
    // Reads marked hung that have not returned yet.
    std::size_t hungReads() const;

private:
    friend class WatchedRead;
    struct Entry {
        const WatchedRead* read;
        const std::string* what;  // the read's own, alive as long as the entry
        std::thread::id thread;
        std::chrono::steady_clock::time_point start;
        bool hung;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> running_;  // a handful at most: the reads in progress right now
};

// One read, registered with `watch` while it runs.
class WatchedRead {
public:
    WatchedRead(ReadWatch& watch, std::string what);
    ~WatchedRead();
    WatchedRead(const WatchedRead&) = delete;
    WatchedRead& operator=(const WatchedRead&) = delete;

    // False when an earlier read of the same thing is hung: do not read it.
    bool allowed() const { return allowed_; }

private:
    ReadWatch& watch_;
    std::string what_;
    bool allowed_ = false;
};

}  // namespace kelvane
