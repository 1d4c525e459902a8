// Passes side by side read the hwmon source's readings through one libsensors session.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "LinuxTestSupport.h"
#include "bridge/linux/LinuxSources.h"

namespace kelvane {
namespace {

TEST(LinuxConcurrency, PassesSideBySideShareLibsensors) {
    test::Testbed bed;
    bed.add(test::readFixture("trees/desktop-it8728.umockdev") + "\n" + test::readFixture("trees/battery-charge.umockdev"));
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
        const std::set<std::string> keys{"it8728-isa-0a30/in2", "it8728-isa-0a30/fan1", "power_supply/BAT0/voltage_now"};
        for (int round = 0; round < 30; ++round)
            if (source.read(&keys).readings.size() != keys.size()) ++faults;
    };
    std::thread a(reader), b(reader), c(pinned);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(faults, 0);
}

}  // namespace
}  // namespace kelvane
