#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace kelvane {

// A read that may block for ever: a sysfs file of a hung driver, a FIFO put in
// place of one. Each such read is registered while it runs. When a pass overruns
// its deadline, the reads its thread is blocked in become hung: the pass is given
// up, and until a hung read returns, reads of the same thing are refused at once,
// so that later passes leave that reading out instead of queueing behind it.
class WatchedRead {
public:
    explicit WatchedRead(std::string what);
    ~WatchedRead();
    WatchedRead(const WatchedRead&) = delete;
    WatchedRead& operator=(const WatchedRead&) = delete;

    // False when an earlier read of the same thing is hung: do not read it.
    bool allowed() const { return allowed_; }

    // Marks the reads `thread` has been in for at least `runningFor` as hung;
    // returns how many there were. A read only just begun is not hung.
    static std::size_t abandonReadsOf(std::thread::id thread, std::chrono::steady_clock::duration runningFor);
    // Reads marked hung that have not returned yet.
    static std::size_t hungReads();

private:
    std::string what_;
    bool allowed_ = false;
};

}  // namespace kelvane
