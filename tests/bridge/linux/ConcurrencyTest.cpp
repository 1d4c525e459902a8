// SPDX-License-Identifier: GPL-3.0-or-later
// Passes side by side read the hwmon source's readings through one libsensors session, and
// the deadline runs they go through.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "LinuxTestSupport.h"
#include "bridge/linux/DeadlineRuns.h"
#include "bridge/linux/LinuxSources.h"

namespace kelvane {
namespace {

TEST(LinuxConcurrency, PassesSideBySideShareLibsensors) {
    test::Testbed bed;
    bed.add(test::readFixture("trees/desktop-it8728.umockdev") + "\n" +
            test::readFixture("trees/battery-charge.umockdev"));
    auto sources = selectLinuxSources({test::linuxFixture("configs/desktop.conf").string(), "/sys"});
    ASSERT_EQ(sources.sources.size(), 1u);
    auto& source = *sources.sources.front();
    const auto clean = source.read(nullptr).readings;
    ASSERT_GT(clean.size(), 20u);  // computed inputs go through libsensors, the others are read directly

    std::atomic<int> faults{0};
    auto reader = [&] {
        for (int round = 0; round < 30; ++round)
            if (source.read(nullptr).readings != clean) ++faults;
    };
    auto pinned = [&] {
        const std::set<std::string> keys{"it8728-isa-0a30/in2", "it8728-isa-0a30/fan1",
                                         "power_supply/BAT0/voltage_now"};
        for (int round = 0; round < 30; ++round)
            if (source.read(&keys).readings.size() != keys.size()) ++faults;
    };
    // Refresh finds the chips again meanwhile: libsensors is closed and opened anew while
    // passes still read through the old session, and no pass sees fewer readings.
    auto refresher = [&] {
        for (int round = 0; round < 10; ++round) {
            source.rediscover();
            if (source.read(nullptr).readings.size() != clean.size()) ++faults;
        }
    };
    std::thread a(reader), b(reader), c(pinned), d(refresher);
    a.join();
    b.join();
    c.join();
    d.join();
    EXPECT_EQ(faults, 0);
}

// Runs that block are given up at their deadline, their file counts as hung until they
// return, and the runs after them go on; a hung file is not read again meanwhile. The same
// with threads of the call's own and with workers kept in a pool.
TEST(DeadlineRuns, ABlockedRunIsGivenUpAndTheOthersGoOn) {
    for (const bool pooled : {false, true}) {
        SCOPED_TRACE(pooled ? "pool" : "own threads");
        DeadlineWorkers workers;
        DeadlineWorkers* pool = pooled ? &workers : nullptr;
        auto hung = std::make_shared<HungFiles>();
        auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release->get_future().share();
        const auto what = [](std::size_t i) { return "file" + std::to_string(i); };
        const auto job = [released](std::size_t i) -> std::optional<int> {
            if (i == 1) released.wait();  // a driver that does not answer
            return static_cast<int>(i * 10);
        };
        const Deadlines deadlines{std::chrono::milliseconds(100), std::chrono::milliseconds(2000)};
        const auto start = std::chrono::steady_clock::now();
        auto results = runWithDeadlines<int>(4, job, what, hung, deadlines, pool);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
        ASSERT_EQ(results.size(), 4u);
        EXPECT_EQ(results[0], 0);
        EXPECT_EQ(results[1], std::nullopt);
        EXPECT_EQ(results[2], 20);
        EXPECT_EQ(results[3], 30);
        EXPECT_TRUE(hung->contains("file1"));

        // While it hangs, the file is not read again, and costs no deadline.
        const auto again = std::chrono::steady_clock::now();
        results = runWithDeadlines<int>(4, job, what, hung, deadlines, pool);
        EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(90));
        EXPECT_EQ(results[1], std::nullopt);
        EXPECT_EQ(results[3], 30);

        // Back at last: read again.
        release->set_value();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (hung->contains("file1") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(hung->contains("file1"));
        EXPECT_EQ(runWithDeadlines<int>(4, job, what, hung, deadlines, pool)[1], 10);
        // The worker that hung came back to the pool: passes after it start no thread.
        if (pooled) {
            const auto alive = workers.size();
            EXPECT_LE(alive, 2u);
            for (int pass = 0; pass < 20; ++pass) runWithDeadlines<int>(4, job, what, hung, deadlines, pool);
            EXPECT_EQ(workers.size(), alive);
        }
    }
}

// A pool that ends while a run is still in a worker: the run finishes, nothing waits for it.
TEST(DeadlineRuns, APoolEndsWithAWorkerStillInARun) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        DeadlineWorkers workers;
        workers.run([released, finished] {
            released.wait();
            *finished = true;
        });
    }
    release->set_value();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!*finished && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(*finished);
}

}  // namespace
}  // namespace kelvane
