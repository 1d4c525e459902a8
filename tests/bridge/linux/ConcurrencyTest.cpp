// Batches and fan walks on several threads over one hwmon SMC, while another
// thread keeps closing the connection.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "LinuxTestSupport.h"
#include "bridge/linux/LinuxSources.h"

namespace kelvane {
namespace {

TEST(LinuxConcurrency, BatchesAndFanWalksShareLibsensors) {
    test::Testbed bed;
    bed.add(test::readFixture("trees/desktop-it8728.umockdev") + "\n" + test::readFixture("trees/battery-charge.umockdev"));
    {
        auto sources = selectLinuxSources({test::linuxFixture("configs/desktop.conf").string(), "/sys"});
        SMCBridge::setService(sources.service);
        SMCBridge::setRegistry(sources.registry);
    }
    std::atomic<long> ticks{0};
    SMCBridge::setClock([&ticks] { return std::chrono::steady_clock::time_point(std::chrono::seconds(16 * ++ticks)); });

    const auto keys = SMCBridge::discoverKeys();
    const auto clean = SMCBridge::readCandidateKeys(keys);
    const auto cleanFans = SMCBridge::readSMCSuperIOFans();
    ASSERT_GT(clean.size(), 20u);
    ASSERT_EQ(cleanFans.size(), 3u);

    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    auto reader = [&] {
        for (int round = 0; round < 30; ++round) {
            // A batch may lose keys to a close, but never gets a wrong value.
            for (const auto& d : SMCBridge::readCandidateKeys(keys)) {
                const auto it = std::find_if(clean.begin(), clean.end(), [&](const auto& c) { return c.key == d.key; });
                if (it == clean.end() || !(*it == d)) ++faults;
            }
        }
    };
    auto walker = [&] {
        for (int round = 0; round < 30; ++round)
            if (SMCBridge::readSMCSuperIOFans() != cleanFans) ++faults;
    };
    std::thread a(reader), b(reader), c(walker);
    std::thread closer([&] {
        while (!done) {
            SMCBridge::close();
            std::this_thread::yield();
        }
    });
    a.join();
    b.join();
    c.join();
    done = true;
    closer.join();
    EXPECT_EQ(faults, 0);

    SMCBridge::setClock({});
    test::resetBridge();
}

}  // namespace
}  // namespace kelvane
