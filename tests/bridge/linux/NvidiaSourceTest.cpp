// SPDX-License-Identifier: GPL-3.0-or-later
// The NVIDIA source against the stand-in libnvidia-ml.so.1, found through LD_LIBRARY_PATH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "bridge/linux/NvidiaSource.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Drives the NVIDIA source through a mock library whose answers come from a text scene in a file.
// The fixture writes a scene, a test opens a source with openNvidiaSource, and read() returns a
// pass holding the readings and the keys that did not answer. Rewriting the scene while a source
// is open changes what its next calls get, so tests can lose, block and restore a GPU. A second
// file, the log, records the library's init and shutdown calls. Both paths come from environment
// variables, and the scene must be in place before a source is opened.
const char* const kTwoGpus = R"(gpu 00000000:01:00.0 NVIDIA GeForce RTX 3080
0 temp 45
0 fans 2
0 fan0 30
0 fan1 35
0 power 215500
0 clock_core 1710
0 clock_memory 9501
gpu 00000000:21:00.0 NVIDIA RTX A2000
1 temp 38
1 fans 1
1 fan0 40
1 power error 3
1 clock_core error 3
1 clock_memory 6000
)";

// Holds the two file paths and the helpers around them. Tests share the same scene and log paths,
// so they depend on SetUp and TearDown to start from a known state and cannot run at the same time
// on the same files.
class NvidiaSourceTest : public ::testing::Test {
protected:
    // Starts a test with no log and with the two-GPU scene. The log comparisons are on the whole
    // text, so a line left by an earlier test would break them.
    void SetUp() override {
        const char* scene = std::getenv("KELVANE_NVML_STANDIN");
        const char* log = std::getenv("KELVANE_NVML_STANDIN_LOG");
        // A fatal failure here makes googletest skip the test body, so a body can rely on both
        // paths being set.
        ASSERT_TRUE(scene && log) << "the test runs with the stand-in's scene and log named";
        scene_ = scene;
        log_ = log;
        std::filesystem::remove(log_);
        write(kTwoGpus);
    }
    void TearDown() override {
        // No call of the stand-in is left blocked for the next test.
        write("");
    }

    // Replaced in one rename: a call reading it meanwhile sees the old scene or the new one.
    void write(const std::string& text) {
        // The new text goes to a neighbour of the scene file, because a rename replaces its target
        // in one step only within one file system.
        const std::string next = scene_ + ".next";
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and the file closed before the rename below.
        std::ofstream(next) << text;
        std::filesystem::rename(next, scene_);
    }
    // Writes the two-GPU scene with one piece of text changed. It starts from kTwoGpus on each
    // call, so changes do not add up: a second call undoes the first. The text in from must occur
    // in kTwoGpus, or std::string::replace throws for a position past the end.
    void replace(const std::string& from, const std::string& to) {
        std::string text = kTwoGpus;
        text.replace(text.find(from), from.size(), to);
        write(text);
    }
    // Returns the whole log, or an empty string when the file does not exist yet, since a stream
    // that failed to open yields no characters.
    std::string log() const {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Indexes the readings by key. Two readings with the same key collapse into the later one, so
    // a size check on the map comes out too small if a key is given twice.
    static std::map<std::string, SMCReading> byKey(const SourcePass& pass) {
        std::map<std::string, SMCReading> out;
        for (const auto& r : pass.readings) out[r.key] = r;
        return out;
    }

    std::string scene_, log_;
};

TEST_F(NvidiaSourceTest, EachGpuGivesWhatItSupportsUnderItsPciAddress) {
    auto source = openNvidiaSource();
    ASSERT_TRUE(source);
    // A null pointer asks for everything the source has; a set of keys, as further down, limits
    // the pass to those.
    const auto pass = source->read(nullptr);
    EXPECT_THAT(pass.notAnswering, IsEmpty());
    const auto readings = byKey(pass);
    struct Expected {
        const char* key;
        const char* name;
        const char* unit;
        double value;
        const char* raw;
    };
    // Fans count from 0 in the scene and from 1 in the keys, so fan0 becomes fan1. The number
    // shows in the name only for the GPU with two fans. Power is scaled, 215500 becoming 215.5 W,
    // while raw keeps the library's own figure.
    const Expected expected[] = {
        {"nvidia-pci-0100/temp", "NVIDIA GeForce RTX 3080", "°C", 45, "45"},
        {"nvidia-pci-0100/fan1", "NVIDIA GeForce RTX 3080 Fan 1", "%", 30, "30"},
        {"nvidia-pci-0100/fan2", "NVIDIA GeForce RTX 3080 Fan 2", "%", 35, "35"},
        {"nvidia-pci-0100/power", "NVIDIA GeForce RTX 3080 Power", "W", 215.5, "215500"},
        {"nvidia-pci-0100/clock_core", "NVIDIA GeForce RTX 3080 Core Clock", "MHz", 1710, "1710"},
        {"nvidia-pci-0100/clock_memory", "NVIDIA GeForce RTX 3080 Memory Clock", "MHz", 9501, "9501"},
        // Power and core clock answer "not supported": left out.
        {"nvidia-pci-2100/temp", "NVIDIA RTX A2000", "°C", 38, "38"},
        {"nvidia-pci-2100/fan1", "NVIDIA RTX A2000 Fan", "%", 40, "40"},
        {"nvidia-pci-2100/clock_memory", "NVIDIA RTX A2000 Memory Clock", "MHz", 6000, "6000"},
    };
    // The sizes match and each expected key is looked up below, so together the checks also rule
    // out a reading that is not in the table.
    EXPECT_EQ(readings.size(), std::size(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.key);
        // Fatal, because at() on the next line would throw for a missing key and end the test
        // without naming it.
        ASSERT_TRUE(readings.contains(e.key));
        const auto& r = readings.at(e.key);
        EXPECT_EQ(r.name, e.name);
        EXPECT_EQ(r.unit, e.unit);
        EXPECT_EQ(r.category, SMCCategory::gpu);
        ASSERT_TRUE(r.numericValue);
        EXPECT_DOUBLE_EQ(*r.numericValue, e.value);
        EXPECT_EQ(r.raw, e.raw);
        // The key is the chip and the feature joined by a slash, so the two fields have to stay in
        // step with it.
        EXPECT_EQ(r.chip + "/" + r.feature, e.key);
    }

    // Only the keys asked for; a GPU's key that no GPU has now does not answer.
    const std::set<std::string> asked = {"nvidia-pci-2100/temp", "nvidia-pci-4100/temp", "hwmon-chip/temp1"};
    // Of the three keys asked for, one is read, one names a GPU address that is not in the scene
    // and is reported, and the hwmon key belongs to another source, so it appears in neither list.
    const auto some = source->read(&asked);
    ASSERT_EQ(some.readings.size(), 1u);
    EXPECT_EQ(some.readings[0].key, "nvidia-pci-2100/temp");
    EXPECT_THAT(some.notAnswering, UnorderedElementsAre("nvidia-pci-4100/temp"));
}

TEST_F(NvidiaSourceTest, TwoGpusOfOneModelAreToldApartByTheirBus) {
    // Both GPUs carry the same model name, so the part of the address after the domain is added to
    // it: 00000000:01:00.0 gives the suffix 01:00.0. The keys differ by address in the same way
    // and need no suffix.
    write(
        "gpu 00000000:01:00.0 NVIDIA GeForce RTX 4090\n0 temp 50\n"
        "gpu 00000000:02:00.0 NVIDIA GeForce RTX 4090\n1 temp 51\n");
    auto source = openNvidiaSource();
    ASSERT_TRUE(source);
    const auto readings = byKey(source->read(nullptr));
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_EQ(readings.at("nvidia-pci-0100/temp").name, "NVIDIA GeForce RTX 4090 01:00.0");
    EXPECT_EQ(readings.at("nvidia-pci-0200/temp").name, "NVIDIA GeForce RTX 4090 02:00.0");
}

TEST_F(NvidiaSourceTest, AnOlderLibraryWithoutSomeFunctionsGivesTheRest) {
    NvidiaSourceOptions options;
    // Naming the library by its full path picks this build instead of the one found through
    // LD_LIBRARY_PATH.
    options.library = std::string(KELVANE_NVML_STANDIN_DIR) + "/old/libnvidia-ml.so.1";
    auto source = openNvidiaSource(options);
    ASSERT_TRUE(source);
    const auto pass = source->read(nullptr);
    EXPECT_THAT(pass.notAnswering, IsEmpty());
    const auto readings = byKey(pass);
    // No per-fan calls: the one fan call gives the first fan; no power call: no power.
    std::set<std::string> keys;
    // The keys are compared as one set, so a reading too many fails just as one too few does.
    for (const auto& [key, r] : readings) keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"nvidia-pci-0100/temp", "nvidia-pci-0100/fan1", "nvidia-pci-0100/clock_core",
                                           "nvidia-pci-0100/clock_memory", "nvidia-pci-2100/temp",
                                           "nvidia-pci-2100/fan1", "nvidia-pci-2100/clock_memory"}));
    EXPECT_EQ(readings.at("nvidia-pci-0100/fan1").numericValue, 30);
}

TEST_F(NvidiaSourceTest, AGpuLostMidRunDoesNotAnswerUntilItIsBack) {
    auto source = openNvidiaSource();
    ASSERT_TRUE(source);
    // Six readings from the first GPU and three from the second. This pass also lets the source
    // learn what each GPU supports, which decides the keys reported once one is lost.
    ASSERT_EQ(source->read(nullptr).readings.size(), 9u);

    write(std::string(kTwoGpus) + "1 lost\n");
    auto pass = source->read(nullptr);
    // Just the three keys the GPU gave before are reported. Its power and core clock were not
    // supported, so they do not turn into failures now.
    EXPECT_THAT(pass.notAnswering,
                UnorderedElementsAre("nvidia-pci-2100/temp", "nvidia-pci-2100/fan1", "nvidia-pci-2100/clock_memory"));
    EXPECT_EQ(pass.readings.size(), 6u);
    for (const auto& r : pass.readings) EXPECT_TRUE(r.key.starts_with("nvidia-pci-0100/")) << r.key;

    // One reading failing for another reason is that reading only.
    replace("0 temp 45", "0 temp error 999");
    // The scene was rebuilt from kTwoGpus, so the second GPU is no longer lost. One key fails and
    // the other eight of the nine still come.
    pass = source->read(nullptr);
    EXPECT_THAT(pass.notAnswering, UnorderedElementsAre("nvidia-pci-0100/temp"));
    EXPECT_EQ(pass.readings.size(), 8u);

    write(kTwoGpus);
    pass = source->read(nullptr);
    EXPECT_THAT(pass.notAnswering, IsEmpty());
    EXPECT_EQ(pass.readings.size(), 9u);

    // Found again: gone from the library, it is not answering; back, it answers again.
    write("gpu 00000000:01:00.0 NVIDIA GeForce RTX 3080\n0 temp 44\n");
    // The scene now has a single GPU, and looking for GPUs again drops the second one. A pass over
    // everything then no longer mentions it, while a pass that asks for its key by name still
    // reports that key as not answering.
    source->rediscover();
    pass = source->read(nullptr);
    EXPECT_THAT(pass.notAnswering, IsEmpty());
    ASSERT_EQ(pass.readings.size(), 1u);
    const std::set<std::string> pinned = {"nvidia-pci-2100/temp"};
    EXPECT_THAT(source->read(&pinned).notAnswering, UnorderedElementsAre("nvidia-pci-2100/temp"));
    write(kTwoGpus);
    source->rediscover();
    EXPECT_EQ(source->read(nullptr).readings.size(), 9u);
}

TEST_F(NvidiaSourceTest, ACallThatBlocksHoldsUpOnlyItsGpuAndOnlyUntilTheDeadline) {
    NvidiaSourceOptions options;
    // Short enough to keep the test quick, and far below the 3 s bound checked later, so a slow
    // machine does not fail the test.
    options.deadline = 300ms;
    auto source = openNvidiaSource(options);
    ASSERT_TRUE(source);
    // The first pass completes before anything blocks, so the source knows the second GPU's three
    // readings and can name them all while it hangs. The case further down that blocks from the
    // start has no such knowledge.
    ASSERT_EQ(source->read(nullptr).readings.size(), 9u);
    replace("1 temp 38", "1 temp block");

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const auto started = std::chrono::steady_clock::now();
        const auto result = source->read(nullptr);
        // Bounded by the deadline (the second pass does not even wait: the GPU is still in its call).
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
        EXPECT_THAT(result.notAnswering, UnorderedElementsAre("nvidia-pci-2100/temp", "nvidia-pci-2100/fan1",
                                                              "nvidia-pci-2100/clock_memory"));
        EXPECT_EQ(result.readings.size(), 6u);
    }

    // Let go: the GPU answers again once its call has returned.
    write(kTwoGpus);
    SourcePass after;
    // Polls, since the blocked call returns at some moment after the scene is rewritten. The
    // sleeps alone allow 2 s, and the loop ends early once all nine readings are back.
    for (int i = 0; i < 100 && after.readings.size() != 9; ++i) {
        std::this_thread::sleep_for(20ms);
        after = source->read(nullptr);
    }
    EXPECT_EQ(after.readings.size(), 9u);
    EXPECT_THAT(after.notAnswering, IsEmpty());

    // Failing before it ever answered, asked for by its keys: each not answering, once.
    std::string failing = kTwoGpus;
    // The counts 9 and 15 here and on the next line are the lengths of the texts being replaced.
    // Power changes from "not supported", error 3, to another error, so its key is now reported
    // instead of being left out.
    failing.replace(failing.find("1 temp 38"), 9, "1 temp error 15");
    failing.replace(failing.find("1 power error 3"), 15, "1 power error 15");
    write(failing);
    auto lost = openNvidiaSource(options);
    ASSERT_TRUE(lost);
    const std::set<std::string> pinned = {"nvidia-pci-2100/temp", "nvidia-pci-2100/fan1", "nvidia-pci-2100/power",
                                          "nvidia-pci-0100/temp"};
    const auto lostPass = lost->read(&pinned);
    EXPECT_THAT(lostPass.notAnswering, UnorderedElementsAre("nvidia-pci-2100/temp", "nvidia-pci-2100/power"));
    // Four keys were asked for and two fail, which leaves the second GPU's fan and the first GPU's
    // temperature.
    EXPECT_EQ(lostPass.readings.size(), 2u);
    write(kTwoGpus);

    // Blocked from the start: what it supports is not known yet, but its temperature does not answer.
    replace("1 temp 38", "1 temp block");
    auto fresh = openNvidiaSource(options);
    ASSERT_TRUE(fresh);
    const auto first = fresh->read(nullptr);
    EXPECT_THAT(first.notAnswering, UnorderedElementsAre("nvidia-pci-2100/temp"));
    EXPECT_EQ(first.readings.size(), 6u);
    write(kTwoGpus);
    // Emptied first: the nine readings kept from the earlier loop would end this one before its
    // first pass.
    after = {};
    for (int i = 0; i < 100 && after.readings.size() != 9; ++i) {
        std::this_thread::sleep_for(20ms);
        after = fresh->read(nullptr);
    }
    EXPECT_EQ(after.readings.size(), 9u);
}

TEST_F(NvidiaSourceTest, TheLibraryStartsOnceAndShutsDownAfterItsLastCall) {
    {
        // The inner scope destroys the source before the log is read again, and the shutdown line
        // is expected at once, with no polling, because no call is pending.
        auto source = openNvidiaSource();
        ASSERT_TRUE(source);
        source->read(nullptr);
        source->rediscover();
        source->read(nullptr);
        // One init line after two passes and a rediscovery shows that looking for GPUs again does
        // not start the library a second time.
        EXPECT_EQ(log(), "init\n");
    }
    EXPECT_EQ(log(), "init\nshutdown\n");

    // A source dropped while a call blocks: nothing waits for it, and the library is shut down
    // only once that call has returned.
    std::filesystem::remove(log_);
    NvidiaSourceOptions options;
    options.deadline = 200ms;
    auto source = openNvidiaSource(options);
    ASSERT_TRUE(source);
    replace("0 power 215500", "0 power block");
    // Comes back when the deadline has passed, leaving the power call still blocked inside the
    // library. That pending call is what the drop on the next line has to cope with.
    source->read(nullptr);
    source.reset();
    EXPECT_EQ(log(), "init\n");
    write(kTwoGpus);
    // The shutdown comes from whatever finishes after the blocked call, so it is polled for, with
    // sleeps of up to 5 s in all.
    for (int i = 0; i < 250 && log() != "init\nshutdown\n"; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(log(), "init\nshutdown\n");
}

TEST_F(NvidiaSourceTest, NoLibraryNoGpuOrAFailingStartIsNoSource) {
    NvidiaSourceOptions absent;
    absent.library = "/nonexistent/libnvidia-ml.so.1";
    EXPECT_FALSE(openNvidiaSource(absent));

    // An init line at the head of the scene sets what the library's start returns.
    write("init 9\n" + std::string(kTwoGpus));  // NVML_ERROR_DRIVER_NOT_LOADED
    EXPECT_FALSE(openNvidiaSource());
    EXPECT_EQ(log(), "init\n");  // never started, so never shut down

    // Here the library starts, but the empty scene has no GPU, and that too gives no source.
    write("");
    EXPECT_FALSE(openNvidiaSource());
}

TEST_F(NvidiaSourceTest, ALibrarySlowToStartGivesItsGpusOnceStarted) {
    write("init block\n" + std::string(kTwoGpus));
    NvidiaSourceOptions options;
    // How long opening waits for the library to start. When it runs out the source is handed back
    // anyway and fills in later.
    options.startWait = 100ms;
    auto source = openNvidiaSource(options);
    ASSERT_TRUE(source);
    const std::set<std::string> pinned = {"nvidia-pci-0100/temp"};
    // A key asked for by name is reported while the library is still starting. A pass over
    // everything simply has no readings, as no GPU is known yet.
    EXPECT_THAT(source->read(&pinned).notAnswering, UnorderedElementsAre("nvidia-pci-0100/temp"));
    EXPECT_THAT(source->read(nullptr).readings, IsEmpty());

    write(kTwoGpus);
    SourcePass started;
    for (int i = 0; i < 100 && started.readings.size() != 9; ++i) {
        std::this_thread::sleep_for(20ms);
        started = source->read(nullptr);
    }
    EXPECT_EQ(started.readings.size(), 9u);

    // Slow, then failing: a source that never gives anything, and never shuts down what never started.
    source.reset();
    std::filesystem::remove(log_);
    write("init block\n");
    source = openNvidiaSource(options);
    ASSERT_TRUE(source);
    // Releases the blocked start with an error. The source already exists by now, so the failure
    // can show only as passes without readings, watched here for about 200 ms.
    write("init 9\n");
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(20ms);
        EXPECT_THAT(source->read(nullptr).readings, IsEmpty());
    }
    source.reset();
    EXPECT_EQ(log(), "init\n");
}

TEST(NvidiaChipName, FoldsThePciAddressAsLibsensorsDoes) {
    // The last four digits are the bus and then device times 8 plus function: 0a:1f.7 gives 31 * 8
    // + 7 = 255, so 0aff. A domain other than zero goes in front, as in 10300. An address of
    // another form gives an empty name: no domain, no function, a trailing space, a three-digit
    // bus, a device above 1f or a function above 7.
    const std::pair<const char*, const char*> cases[] = {
        {"00000000:01:00.0", "nvidia-pci-0100"},
        {"0000:01:00.0", "nvidia-pci-0100"},
        {"00000000:21:00.1", "nvidia-pci-2101"},
        {"00000000:0a:1f.7", "nvidia-pci-0aff"},
        {"00000001:03:00.0", "nvidia-pci-10300"},
        {"", ""},
        {"01:00.0", ""},
        {"0000:01:00", ""},
        {"0000:01:00.0 ", ""},
        {"0000:100:00.0", ""},
        {"0000:01:20.0", ""},
        {"0000:01:00.8", ""},
    };
    for (const auto& [busId, chip] : cases) EXPECT_EQ(nvidiaChipName(busId), chip) << busId;
}

}  // namespace
}  // namespace kelvane
