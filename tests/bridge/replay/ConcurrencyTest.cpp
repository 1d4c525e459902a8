// SPDX-License-Identifier: GPL-3.0-or-later
// Batches on two threads over one replayed SMC while a third keeps closing the connection.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "bridge/SMCBridge.h"
#include "tests/bridge/BridgeReads.h"
#include "bridge/replay/Dump.h"

namespace kelvane {
namespace {

TEST(BridgeConcurrency, BatchesSurviveConcurrentCloses) {
    const char* dir = std::getenv("KELVANE_MACHINES_DIR");
    const auto loaded = loadDump(std::filesystem::path(dir ? dir : "tests/machines") / "smcread_imac11-2.txt");
    ASSERT_TRUE(loaded) << loaded.error.text();
    SMCBridge::setService(makeReplayedService(*loaded.dump));
    const auto registry = parseDump(
        "+-o SMCSuperIO  <class SMCSuperIO>\n  {\n    \"Fan 0\" = 1250\n    \"Fan 1\" = <05dc>\n  }\n", "fans");
    ASSERT_TRUE(registry);
    SMCBridge::setRegistry(makeReplayedRegistry(*registry.dump));
    std::atomic<long> ticks{0};
    // Every call expires the cache, so the fan reader walks on every call.
    SMCBridge::setClock([&ticks] { return std::chrono::steady_clock::time_point(std::chrono::seconds(16 * ++ticks)); });

    auto candidates = SMCBridge::discoverKeys();
    candidates.push_back("OSK0");  // hidden, readable by name
    const auto clean = readKeysAsAPassDoes(candidates);
    ASSERT_GT(clean.size(), 200u);
    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < clean.size(); ++i) position[clean[i].key] = i;

    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    auto reader = [&] {
        for (int round = 0; round < 40; ++round) {
            const auto batch = readKeysAsAPassDoes(candidates);
            std::size_t last = 0;
            bool first = true;
            for (const auto& d : batch) {
                const auto it = position.find(d.key);
                // Only keys of a clean read, each equal to its clean read, in candidate order.
                if (it == position.end() || !(clean[it->second] == d) || (!first && it->second <= last)) ++faults;
                last = it == position.end() ? last : it->second;
                first = false;
            }
        }
    };
    std::thread a(reader);
    std::thread b(reader);
    std::thread closer([&] {
        while (!done) {
            SMCBridge::close();
            std::this_thread::yield();
        }
    });
    std::thread fans([&] {
        while (!done) {
            const auto found = SMCBridge::readSMCSuperIOFans();
            if (found.size() != 2) ++faults;
        }
    });
    a.join();
    b.join();
    done = true;
    closer.join();
    fans.join();

    EXPECT_EQ(faults, 0);
    SMCBridge::setService(nullptr);
    SMCBridge::setRegistry(nullptr);
    SMCBridge::setClock({});
}

}  // namespace
}  // namespace kelvane
