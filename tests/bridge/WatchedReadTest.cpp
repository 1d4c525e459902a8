// SPDX-License-Identifier: GPL-3.0-or-later
// Reads that may block for ever, watched by whoever runs the passes: a read
// given up on is refused at once until it returns, and only in its own watch.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "bridge/WatchedRead.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

// A read of `what` on a thread of its own that blocks until `release` is set.
struct BlockedRead {
    BlockedRead(ReadWatch& watch, std::string what) {
        std::promise<void> started;
        auto begun = started.get_future();
        thread = std::thread([&watch, what = std::move(what), &started, returned = release.get_future()] {
            const WatchedRead read(watch, what);
            started.set_value();
            returned.wait();
        });
        begun.wait();
        id = thread.get_id();
    }
    ~BlockedRead() { finish(); }
    void finish() {
        if (!thread.joinable()) return;
        release.set_value();
        thread.join();
    }

    std::promise<void> release;
    std::thread thread;
    std::thread::id id;
};

TEST(WatchedRead, AHungReadIsRefusedUntilItReturnsAndOnlyInItsOwnWatch) {
    ReadWatch watch;
    ReadWatch other;
    BlockedRead blocked(watch, "/sys/class/thermal/thermal_zone0/temp");

    // Not hung while it is younger than asked, nor for another thread.
    EXPECT_EQ(watch.abandonReadsOf(blocked.id, 1h), 0u);
    EXPECT_EQ(watch.abandonReadsOf(std::this_thread::get_id(), 0s), 0u);
    EXPECT_TRUE(WatchedRead(watch, "/sys/class/thermal/thermal_zone0/temp").allowed()) << "slow is not hung";
    EXPECT_EQ(watch.hungReads(), 0u);

    EXPECT_EQ(watch.abandonReadsOf(blocked.id, 0s), 1u);
    EXPECT_EQ(watch.hungReads(), 1u);
    EXPECT_FALSE(WatchedRead(watch, "/sys/class/thermal/thermal_zone0/temp").allowed());
    EXPECT_TRUE(WatchedRead(watch, "/sys/class/thermal/thermal_zone1/temp").allowed()) << "another file";
    EXPECT_TRUE(WatchedRead(other, "/sys/class/thermal/thermal_zone0/temp").allowed()) << "another runner";
    EXPECT_EQ(other.hungReads(), 0u);

    blocked.finish();
    EXPECT_EQ(watch.hungReads(), 0u);
    EXPECT_TRUE(WatchedRead(watch, "/sys/class/thermal/thermal_zone0/temp").allowed()) << "it returned";
}

}  // namespace
}  // namespace kelvane
