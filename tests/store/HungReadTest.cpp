// SPDX-License-Identifier: GPL-3.0-or-later
// Passes over real libsensors and a recorded sysfs tree in which a sensor file
// stops answering: a FIFO that nobody writes takes the place of temp2_input, as
// a hung driver would. The pass gives up on it at its deadline; later passes
// leave it out at once; quitting does not wait for it.
#include <QElapsedTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "LinuxTestSupport.h"
#include "StoreTestSupport.h"
#include "bridge/ReadingSource.h"
#include "bridge/linux/LinuxSources.h"

namespace kelvane::test {
namespace {

std::set<std::string> keysOf(const std::vector<SMCReading>& readings) {
    std::set<std::string> keys;
    for (const SMCReading& r : readings) keys.insert(r.key);
    return keys;
}

class HungRead : public ::testing::Test {
protected:
    void SetUp() override {
        bed.add(readFixture("trees/desktop-it8728.umockdev"));
        LinuxSources sources = selectLinuxSources({linuxFixture("configs/desktop.conf").string(), "/sys"});
        machine.use(sources.service);
        readingSources.sources = sources.sources;
    }
    void TearDown() override {
        // Let the blocked reads return (end of file), so that nothing outlives the tree they
        // read. The files become regular again first: a pass that goes on after its read
        // returns must not open a FIFO without a writer (a blocked open holds umockdev's lock).
        for (const std::string& fifo : fifos) {
            std::filesystem::remove(fifo);
            std::ofstream(fifo) << "37000\n";
        }
        for (int writer : writers) ::close(writer);
    }
    // The file stops answering after the sources have found it. A writer that
    // never writes holds it open, so that the read blocks, not the open: umockdev
    // holds one lock over every call that takes a path, which a blocked open
    // would keep from every other thread.
    void hang(const std::string& sysfsPath) {
        const std::string fifo = bed.root() + sysfsPath;
        ASSERT_TRUE(std::filesystem::remove(fifo));
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        writers.push_back(writer);
        fifos.push_back(fifo);
    }
    std::unique_ptr<KelvaneStore> makeStore() {
        auto store = std::make_unique<KelvaneStore>(makeMemoryPreferences(), readingSources, nullptr,
                                                    KelvaneStore::Clock{}, false);
        store->setPassDeadline(std::chrono::milliseconds(300));
        return store;
    }

    Testbed bed;
    ScopedSMC machine;
    ReadingSources readingSources;
    std::vector<int> writers;
    std::vector<std::string> fifos;
};

// One test, one testbed: umockdev races with itself when a second testbed follows a first.
TEST_F(HungRead, TheReadIsLeftOutLaterPassesDoNotWaitAndQuittingDoesNot) {
    auto store = makeStore();
    store->refresh(true);
    ASSERT_TRUE(awaitCompletion(*store, true));
    std::set<std::string> expected = keysOf(store->readings());
    ASSERT_TRUE(expected.contains("coretemp-isa-0000/temp2"));
    ASSERT_TRUE(expected.contains("coretemp-isa-0000/temp3"));
    store->setMenuBarKeys({"coretemp-isa-0000/temp2", "coretemp-isa-0000/temp1"});

    hang("/sys/devices/platform/coretemp.0/hwmon/hwmon1/temp2_input");
    store->refresh(true);
    ASSERT_TRUE(awaitCompletion(*store, true));
    // The pinned reading keeps its row, marked as not answering, and leaves the title.
    EXPECT_EQ(keysOf(store->readings()), expected);
    EXPECT_EQ(std::vector<std::string>{"coretemp-isa-0000/temp2"}, [&] {
        std::vector<std::string> keys;
        for (const auto& [key, since] : store->notAnswering()) keys.push_back(key);
        return keys;
    }());
    EXPECT_EQ(store->menuBarKeys(), (std::vector<std::string>{"coretemp-isa-0000/temp2", "coretemp-isa-0000/temp1"}))
        << "the pin stays";
    EXPECT_EQ(store->menuBarTitle(), " 37\u00B0");

    // Later passes, full and pinned, skip the hung file at once: no second thread blocks on it.
    for (int i = 0; i < 3; ++i) {
        store->refresh(false);
        ASSERT_TRUE(awaitCompletion(*store, true));
        store->refreshMenuBarOnly();
        ASSERT_TRUE(awaitCompletion(*store, false));
        EXPECT_EQ(keysOf(store->readings()), expected);
    }
    EXPECT_EQ(store->menuBarTitle(), " 37\u00B0");

    // The closed panel's tick, timed on its own thread: a pinned file that stops answering
    // while it runs is marked at its next tick, and the tick goes on for the others.
    std::string fan;
    for (const std::string& key : expected) {
        if (key.starts_with("it8728") && key.ends_with("/fan1")) fan = key;
    }
    ASSERT_FALSE(fan.empty());
    const std::string package = "coretemp-isa-0000/temp1";
    store->setMenuBarKeys({fan, package});
    store->setClosedTickPeriod(std::chrono::milliseconds(50));
    QSignalSpy told(store.get(), &KelvaneStore::refreshCompleted);
    store->setClosedTickTimed(true);
    ASSERT_TRUE(told.wait(10000));
    hang("/sys/devices/platform/coretemp.0/hwmon/hwmon1/temp1_input");
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->isNotAnswering(package); }, 10000));
    EXPECT_EQ(store->menuBarTitle(), " 2122rpm");
    const std::uint64_t sampled = store->history().find(fan)->sampleCount();
    QTest::qWait(400);
    store->setClosedTickTimed(false);
    EXPECT_GE(store->history().find(fan)->sampleCount(), sampled + 3) << "the tick went on";
    EXPECT_EQ(keysOf(store->readings()), expected);

    // Another file hangs while a pass with a long deadline reads it; quitting does not wait for it.
    hang("/sys/devices/platform/coretemp.0/hwmon/hwmon1/temp3_input");
    store->setPassDeadline(std::chrono::seconds(60));
    store->refresh(true);
    // The source never opens what is no attribute file: the pass comes back at once.
    ASSERT_TRUE(awaitCompletion(*store, true));
    EXPECT_EQ(keysOf(store->readings()), expected);
    EXPECT_TRUE(store->isNotAnswering("coretemp-isa-0000/temp3"));
    QElapsedTimer timer;
    timer.start();
    store->shutdown();
    store.reset();
    // A hang check, not a speed goal: without it this waits for the read, that is for ever.
    EXPECT_LT(timer.elapsed(), 5000);
}

}  // namespace
}  // namespace kelvane::test
