// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue/SMCKeyDatabase.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kelvane {
namespace {

// Nothing in this process touches the catalogue before the threads start, so they race for its
// one-time build; each must see the complete table.
TEST(SMCKeyDatabaseConcurrency, FirstUseFromManyThreads) {
    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            for (int round = 0; round < 200; ++round) {
                const bool viaRules = (t + round) % 2 == 0;
                const auto definition = viaRules ? SMCKeyDatabase::hwMonitorDefinition("TC1D")
                                                 : SMCKeyDatabase::hwMonitorDefinition("TCAC");
                if (!definition || definition->name != (viaRules ? "CPU 1 Diode" : "Core 10")) ++failures;
                const auto& index = SMCKeyDatabase::byKey();
                if (index.size() != 399 || index.find("VTT ") == index.end()) ++failures;
                if (SMCKeyDatabase::definitions().size() != 399) ++failures;
            }
        });
    }
    go.store(true, std::memory_order_release);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Built once: the same objects ever after.
    EXPECT_EQ(&SMCKeyDatabase::definitions(), &SMCKeyDatabase::definitions());
}

}  // namespace
}  // namespace kelvane
