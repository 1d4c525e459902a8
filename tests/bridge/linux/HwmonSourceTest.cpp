// SPDX-License-Identifier: GPL-3.0-or-later
// The hwmon source over real libsensors, against recorded sysfs trees: every
// reading checked against what `sensors -u` prints for the same tree, and the
// keys each reading has had since hwmon was first read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <functional>
#include <thread>

#include "LinuxTestSupport.h"
#include "bridge/WatchedRead.h"
#include "bridge/linux/HwmonSource.h"
#include "bridge/linux/LinuxSources.h"

namespace kelvane {
namespace {

using test::SensorsOutput;

// Joins fixtures into one testbed tree. The newline after a fixture keeps its last block apart
// from the next file's first.
std::string tree(std::initializer_list<const char*> fixtures) {
    std::string text;
    for (const char* f : fixtures) text += test::readFixture(std::string("trees/") + f) + "\n";
    return text;
}

std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Gives the section within which names must differ: currents and battery count as power, sensors
// as thermal. Two readings may share a name across sections, as TC0T and TCPU do in the desktop
// test.
int sectionOf(SMCCategory c) {
    if (c == SMCCategory::currents || c == SMCCategory::battery) return static_cast<int>(SMCCategory::power);
    if (c == SMCCategory::sensors) return static_cast<int>(SMCCategory::thermal);
    return static_cast<int>(c);
}

class HwmonTrees : public ::testing::Test {
protected:
    void TearDown() override { release(); }

    // hwmon_ points into sources_, so it is cleared before the sources are destroyed. This may run
    // more than once: load() starts with it and TearDown() ends with it.
    void release() {
        test::resetBridge();
        hwmon_ = nullptr;
        sources_ = {};
    }

    // Loads the Linux sources over the testbed's tree, as the program does at start.
    void load(const std::string& config) {
        release();
        config_ = test::linuxFixture("configs/" + config).string();
        sources_ = selectLinuxSources({config_, "/sys"});
        // front() on an empty list would be undefined, so the test fails here with the selection's
        // own description.
        if (sources_.sources.empty()) throw std::runtime_error("no reading source: " + sources_.description);
        hwmon_ = dynamic_cast<HwmonSource*>(sources_.sources.front().get());
    }

    std::map<std::string, SMCReading> read() const {
        std::map<std::string, SMCReading> out;
        for (auto& r : hwmon_->read().readings) out[r.key] = r;
        return out;
    }
    std::set<std::string> keys() const {
        std::set<std::string> out;
        for (const auto& input : hwmon_->inputs()) out.insert(input.key);
        return out;
    }

    // Uses the same tree and config as load(), so labels and computed values can be compared one
    // to one. The files are read at the time of the call, so a test changes them first and then
    // takes both sides.
    SensorsOutput sensors() const { return test::runSensorsU(config_); }

    // Every input `sensors -u` prints is a reading keyed by its chip and feature,
    // with sensors' value and the name sensors prints (after the chip's prefix or
    // full name where it repeats in its section); a disabled input is left out.
    // The raw text is the file's number. No two readings of a section share a name.
    // `renamed`: chips whose key name is not the name sensors prints (hid).
    void expectReadingsMatchSensors(const std::map<std::string, SMCReading>& read, const SensorsOutput& out,
                                    const std::map<std::string, std::string>& renamed = {}) {
        std::set<std::pair<int, std::string>> names;
        std::size_t expected = 0;
        for (const auto& [chip, values] : out.values) {
            const std::string keyChip = renamed.contains(chip) ? renamed.at(chip) : chip;
            for (const auto& [sub, value] : values) {
                const auto feature = sub.substr(0, sub.find('_'));
                const bool main =
                    sub.ends_with("_input") || (sub.ends_with("_average") && !values.contains(feature + "_input"));
                if (!main) continue;
                const bool disabled = values.contains(feature + "_type") && values.at(feature + "_type") == 0;
                const auto key = keyChip + "/" + feature;
                if (disabled) {
                    EXPECT_FALSE(read.contains(key)) << key << " is disabled";
                    continue;
                }
                ++expected;
                ASSERT_TRUE(read.contains(key)) << key << " missing";
                const SMCReading& r = read.at(key);
                ASSERT_TRUE(r.numericValue) << key;
                EXPECT_NEAR(*r.numericValue, value, 5e-4) << key;
                EXPECT_EQ(r.chip, chip);
                EXPECT_EQ(r.feature, feature);
                EXPECT_EQ(r.type, "hwmon");
                EXPECT_TRUE(std::regex_match(r.raw, std::regex("-?[0-9]+"))) << key << " raw " << r.raw;
                EXPECT_TRUE(names.insert({sectionOf(r.category), r.name}).second) << "two readings named " << r.name;
                const std::string label = trimmed(out.labels.at(chip).at(feature));
                const auto prefix = chip.substr(0, chip.find('-'));
                if (!chip.starts_with("applesmc")) {
                    EXPECT_THAT(r.name, testing::AnyOf(label, prefix + " " + label, chip + " " + label)) << key;
                }
            }
        }
        std::size_t hwmon = 0;
        for (const auto& [key, r] : read) hwmon += r.type == "hwmon";
        EXPECT_EQ(hwmon, expected) << "readings sensors does not print";
    }

    // Declared first and so destroyed last, after the sources that read from it.
    std::unique_ptr<test::Testbed> testbed_ = std::make_unique<test::Testbed>();
    LinuxSources sources_;
    HwmonSource* hwmon_ = nullptr;
    std::string config_;
};

TEST_F(HwmonTrees, EveryInputSensorsPrintsIsAReadingOfItsOwn) {
    // Each tree with its configuration: labels, computes and ignores are libsensors' own.
    const std::pair<std::vector<const char*>, const char*> cases[] = {
        {{"desktop-it8728.umockdev"}, "desktop.conf"},
        {{"desktop-it8728.umockdev"}, "empty.conf"},
        {{"desktop-it8728.umockdev"}, "continued.conf"},
        {{"desktop-it8728.umockdev"}, "wildcards.conf"},
        {{"desktop-nct6798.umockdev", "i2c-jc42.umockdev"}, "wildcards.conf"},
        {{"desktop-nct6798.umockdev"}, "empty.conf"},
        {{"laptop-amd.umockdev", "battery-charge.umockdev"}, "empty.conf"},
        {{"mac-applesmc.umockdev"}, "empty.conf"},
        {{"desktop-nct6798.umockdev", "i2c-jc42.umockdev"}, "empty.conf"},
    };
    for (const auto& [files, config] : cases) {
        SCOPED_TRACE(std::string(files.front()) + " " + config);
        release();
        testbed_.reset();
        testbed_ = std::make_unique<test::Testbed>();
        for (const char* f : files) testbed_->add(test::readFixture(std::string("trees/") + f) + "\n");
        load(config);
        expectReadingsMatchSensors(read(), sensors());
    }
    // The generated board of twelve chips, 300 inputs: no slot runs out.
    release();
    testbed_.reset();
    testbed_ = std::make_unique<test::Testbed>();
    testbed_->add(
        test::runCommand("bash '" + (test::linuxFixture("../../../benchmarks/make-tree.sh")).string() + "' large"));
    load("empty.conf");
    const auto r = read();
    EXPECT_EQ(r.size(), 300u);
    expectReadingsMatchSensors(r, sensors());
}

TEST_F(HwmonTrees, DesktopNamesAndComputes) {
    testbed_->add(tree({"desktop-it8728.umockdev"}));
    load("desktop.conf");
    const auto r = read();
    // The config's labels name the rows, the drivers' where it has none.
    EXPECT_EQ(r.at("it8728-isa-0a30/in2").name, "+12V");
    EXPECT_NEAR(*r.at("it8728-isa-0a30/in2").numericValue, 11.952, 1e-9);  // compute in2 @*4
    EXPECT_EQ(r.at("it8728-isa-0a30/in2").raw, "2988");
    EXPECT_NEAR(*r.at("it8728-isa-0a30/in3").numericValue, 5.070, 1e-9);  // compute in3 @*5/2
    EXPECT_EQ(r.at("it8728-isa-0a30/fan1").name, "CPU-Fan");
    EXPECT_EQ(r.at("it8728-isa-0a30/fan1").category, SMCCategory::fans);
    EXPECT_EQ(r.at("it8728-isa-0a30/fan1").unit, "RPM");
    EXPECT_EQ(r.at("coretemp-isa-0000/temp1").category, SMCCategory::cpu);
    EXPECT_EQ(r.at("coretemp-isa-0000/temp1").raw, "37000");
    EXPECT_EQ(r.at("it8728-isa-0a30/in2").category, SMCCategory::voltages);
    EXPECT_EQ(r.at("acpitz-virtual-0/temp1").category, SMCCategory::thermal);
}

// Each bus as `sensors` names it: PCI by bus and slot, i2c by adapter and address, virtual
// chips by their count (ISA and platform chips by address: the desktop's own tests).
TEST_F(HwmonTrees, ChipsOfEveryBusAreKeyedAsSensorsNamesThem) {
    testbed_->add(tree({"laptop-amd.umockdev", "i2c-jc42.umockdev"}));
    load("empty.conf");
    const auto r = read();
    const std::pair<const char*, SMCCategory> expected[] = {
        {"k10temp-pci-00c3/temp1", SMCCategory::cpu},     {"nvme-pci-0300/temp1", SMCCategory::storage},
        {"jc42-i2c-0-18/temp1", SMCCategory::memory},     {"amdgpu-pci-0500/power1", SMCCategory::gpu},
        {"acpitz-virtual-0/temp1", SMCCategory::thermal}, {"iwlwifi_1-virtual-0/temp1", SMCCategory::thermal}};
    for (const auto& [key, category] : expected) {
        ASSERT_TRUE(r.contains(key)) << key;
        EXPECT_EQ(r.at(key).category, category) << key;
    }
}

TEST_F(HwmonTrees, AnInputThatStopsAnsweringIsSaidSoAndComesBack) {
    testbed_->add(tree({"desktop-it8728.umockdev"}));
    load("desktop.conf");
    const auto before = read();
    const std::string coretemp = "/sys/devices/platform/coretemp.0/hwmon/hwmon1";
    const std::string it87 = "/sys/devices/platform/it87.2608/hwmon/hwmon2";
    testbed_->setAttribute(coretemp, "temp2_input", "garbage\n");
    testbed_->setAttribute(it87, "in5_input", "\n");
    testbed_->setAttribute(it87, "fan2_input", "x124\n");
    ASSERT_TRUE(std::filesystem::remove(testbed_->root() + it87 + "/in1_input"));
    auto pass = hwmon_->read(nullptr);
    const std::set<std::string> gone{"coretemp-isa-0000/temp2", "it8728-isa-0a30/in5", "it8728-isa-0a30/fan2",
                                     "it8728-isa-0a30/in1"};
    EXPECT_EQ(std::set<std::string>(pass.notAnswering.begin(), pass.notAnswering.end()), gone);
    EXPECT_EQ(pass.readings.size() + gone.size(), before.size());
    // A pass of pinned keys says the same of those asked for.
    const std::set<std::string> pinned{"it8728-isa-0a30/fan2", "it8728-isa-0a30/fan1"};
    pass = hwmon_->read(&pinned);
    EXPECT_EQ(pass.notAnswering, std::vector<std::string>{"it8728-isa-0a30/fan2"});
    ASSERT_EQ(pass.readings.size(), 1u);
    testbed_->setAttribute(it87, "fan2_input", "1500\n");
    pass = hwmon_->read(&pinned);
    EXPECT_TRUE(pass.notAnswering.empty());
    EXPECT_EQ(pass.readings.size(), 2u);
}

// A pass over pinned keys within a runner's watch reads on the runner's thread. A read of
// a file that the runner gave up (blocked past its deadline) leaves that file out of later
// passes at once (full ones too), the other keys still read; once that read returns, the file is read again.
// The pinned readings' tick keeps their files open between passes: a value written anew, a file
// gone and one that comes back are each seen at the next pass, as by a pass that opens them.
TEST_F(HwmonTrees, APinnedPassSeesEachNewValueOfTheFilesItKeepsOpen) {
    testbed_->add(tree({"desktop-it8728.umockdev"}));
    load("desktop.conf");
    const std::string it87 = "/sys/devices/platform/it87.2608/hwmon/hwmon2";
    const std::set<std::string> pinned{"it8728-isa-0a30/fan1", "it8728-isa-0a30/in2"};
    ReadWatch watch;
    const auto values = [&] {
        std::map<std::string, double> out;
        const auto pass = hwmon_->readWatched(&pinned, watch);
        for (const auto& r : pass.readings) out[r.key] = r.numericValue.value_or(-1);
        for (const auto& key : pass.notAnswering) out[key] = -2;
        return out;
    };
    const auto first = values();
    ASSERT_EQ(first.size(), 2u);
    for (const char* fan : {"1234\n", "1250\n", "987\n"}) {
        testbed_->setAttribute(it87, "fan1_input", fan);
        EXPECT_EQ(values().at("it8728-isa-0a30/fan1"), std::stod(fan));
    }
    // The computed input too: libsensors' value of the new number.
    testbed_->setAttribute(it87, "in2_input", "3000\n");
    EXPECT_NEAR(values().at("it8728-isa-0a30/in2"), 12.0, 1e-9);
    ASSERT_TRUE(std::filesystem::remove(testbed_->root() + it87 + "/fan1_input"));
    EXPECT_EQ(values().at("it8728-isa-0a30/fan1"), -2) << "a file gone is not answering";
    testbed_->setAttribute(it87, "fan1_input", "1111\n");
    EXPECT_EQ(values().at("it8728-isa-0a30/fan1"), 1111);
}

TEST_F(HwmonTrees, APinnedPassInARunnersWatchLeavesOutAReadItGaveUp) {
    testbed_->add(tree({"desktop-it8728.umockdev"}));
    load("desktop.conf");
    const std::set<std::string> pinned{"it8728-isa-0a30/fan2", "it8728-isa-0a30/fan1"};
    std::string file;
    for (const auto& in : hwmon_->inputs())
        if (in.key == "it8728-isa-0a30/fan2") file = in.file;
    ASSERT_FALSE(file.empty());
    ReadWatch watch;
    auto pass = hwmon_->readWatched(&pinned, watch);
    EXPECT_TRUE(pass.notAnswering.empty());
    EXPECT_EQ(pass.readings.size(), 2u);
    EXPECT_EQ(watch.hungReads(), 0u) << "every read registered is gone with its pass";

    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false, returns = false;
    std::thread stuck([&] {
        const WatchedRead read(watch, file);
        std::unique_lock lock(mutex);
        reading = true;
        changed.notify_all();
        changed.wait(lock, [&] { return returns; });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return reading; });
    }
    ASSERT_EQ(watch.abandonReadsOf(stuck.get_id(), std::chrono::seconds(0)), 1u);
    for (int i = 0; i < 2; ++i) {
        pass = hwmon_->readWatched(&pinned, watch);
        EXPECT_EQ(pass.notAnswering, std::vector<std::string>{"it8728-isa-0a30/fan2"});
        ASSERT_EQ(pass.readings.size(), 1u);
        EXPECT_EQ(pass.readings[0].key, "it8728-isa-0a30/fan1");
    }
    // A full pass, on workers of its own, leaves it out too.
    pass = hwmon_->readWatched(nullptr, watch);
    EXPECT_EQ(pass.notAnswering, std::vector<std::string>{"it8728-isa-0a30/fan2"});
    {
        const std::lock_guard lock(mutex);
        returns = true;
        changed.notify_all();
    }
    stuck.join();
    pass = hwmon_->readWatched(&pinned, watch);
    EXPECT_TRUE(pass.notAnswering.empty());
    EXPECT_EQ(pass.readings.size(), 2u);
}

// A USB sensor on the hid bus is keyed by its port, not by the HID count; adding or
// removing it moves no other key.
TEST_F(HwmonTrees, AHidChipTakesItsUsbPortAndMovesNoOtherKey) {
    testbed_->add(tree({"desktop-it8728.umockdev"}));
    load("desktop.conf");
    const auto alone = read();
    release();
    testbed_.reset();
    testbed_ = std::make_unique<test::Testbed>();
    testbed_->add(tree({"desktop-it8728.umockdev", "usb-corsaircpro.umockdev"}));
    load("desktop.conf");
    const auto both = read();
    const auto out = sensors();
    ASSERT_TRUE(out.values.contains("corsaircpro-hid-3-1"));
    expectReadingsMatchSensors(both, out, {{"corsaircpro-hid-3-1", "corsaircpro-hid-1-3"}});
    EXPECT_EQ(both.at("corsaircpro-hid-1-3/fan1").name, "fan1 4pin");
    for (const auto& [key, r] : alone) {
        ASSERT_TRUE(both.contains(key)) << key;
        EXPECT_EQ(both.at(key).raw, r.raw) << key;
        EXPECT_EQ(both.at(key).chip, r.chip) << key;
    }
    EXPECT_EQ(both.size(), alone.size() + 7);
}

// A chip plugged in while the source runs is read after the kernel says so, and goes when it
// is unplugged; no other key moves either way.
TEST_F(HwmonTrees, AChipThatComesOrGoesIsFoundAtTheKernelsWord) {
    testbed_->add(tree({"desktop-it8728.umockdev"}));
    load("desktop.conf");
    const auto before = read();
    const auto waitFor = [this](const std::function<bool(const std::map<std::string, SMCReading>&)>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        auto r = read();
        while (!done(r) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            r = read();
        }
        return r;
    };
    const std::string hid = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/0003:1B1C:0C10.0001";
    testbed_->add(tree({"usb-corsaircpro.umockdev"}));
    testbed_->uevent(hid + "/hwmon/hwmon7", "add");
    const auto plugged = waitFor([](const auto& r) { return r.contains("corsaircpro-hid-1-3/fan1"); });
    ASSERT_TRUE(plugged.contains("corsaircpro-hid-1-3/fan1"));
    EXPECT_EQ(plugged.size(), before.size() + 7);
    for (const auto& [key, r] : before) EXPECT_TRUE(plugged.contains(key)) << key;

    // (umockdev sends only for a device it still has)
    testbed_->uevent(hid + "/hwmon/hwmon7", "remove");
    testbed_->remove(hid);
    const auto unplugged = waitFor([](const auto& r) { return !r.contains("corsaircpro-hid-1-3/fan1"); });
    std::set<std::string> keysBefore, keysAfter;
    for (const auto& [key, r] : before) keysBefore.insert(key);
    for (const auto& [key, r] : unplugged) keysAfter.insert(key);
    EXPECT_EQ(keysAfter, keysBefore);
    // A pinned key of the chip that went is said not to answer.
    const std::set<std::string> pinned{"corsaircpro-hid-1-3/fan1"};
    EXPECT_EQ(hwmon_->read(&pinned).notAnswering, std::vector<std::string>{"corsaircpro-hid-1-3/fan1"});

    // Not listening, the source finds the chip only when told to look again (Refresh).
    release();
    HwmonSource::Options options;
    options.sensorsConfig = config_;
    options.listen = false;
    HwmonSource quiet(options);
    EXPECT_EQ(quiet.read(nullptr).readings.size(), before.size());
    testbed_->add(
        "P: /devices/platform/dell_smm_hwmon\nE: SUBSYSTEM=platform\n\n"
        "P: /devices/platform/dell_smm_hwmon/hwmon/hwmon9\nE: SUBSYSTEM=hwmon\nA: name=dell_smm\\n\n"
        "A: fan1_input=2400\\n\nL: device=../../../dell_smm_hwmon\n");
    testbed_->uevent("/sys/devices/platform/dell_smm_hwmon/hwmon/hwmon9", "add");
    EXPECT_EQ(quiet.read(nullptr).readings.size(), before.size());
    quiet.rediscover();
    const auto found = quiet.read(nullptr);
    EXPECT_EQ(found.readings.size(), before.size() + 1);
    EXPECT_TRUE(std::any_of(found.readings.begin(), found.readings.end(),
                            [](const SMCReading& r) { return r.key == "dell_smm-isa-0000/fan1"; }));
}

// What 0.1.0 called each sensor, for moving saved preferences.
TEST_F(HwmonTrees, LegacyKeysNameTheSensorsTheyNamedThen) {
    testbed_->add(tree({"desktop-it8728.umockdev"}));
    load("desktop.conf");
    const auto legacy = hwmon_->legacyKeys();
    const auto r = read();
    const std::map<std::string, std::string> then{{"TC0T", "CPU Chip Temperature"},
                                                  {"V12R", "+12V"},
                                                  {"FAN0", "CPU-Fan"},
                                                  {"TSYS", "System Temperature"},
                                                  {"VAXG", "Vaxg IGD"},
                                                  {"TA0T", "ACPI Thermal Zone 0 Temp2"},
                                                  {"TC0p", "temp1"}};
    for (const auto& [old, name] : then) {
        ASSERT_TRUE(legacy.contains(old)) << old;
        ASSERT_TRUE(r.contains(legacy.at(old))) << old << " -> " << legacy.at(old);
        EXPECT_THAT(r.at(legacy.at(old)).name, testing::EndsWith(name)) << old;
    }
    EXPECT_EQ(legacy.at("V12R"), "it8728-isa-0a30/in2");
    EXPECT_EQ(legacy.at("FAN0"), "it8728-isa-0a30/fan1");
    std::set<std::string> targets;
    for (const auto& [old, key] : legacy) EXPECT_TRUE(targets.insert(key).second) << key << " twice";
}

TEST_F(HwmonTrees, BatteryChargeStateAndAdapter) {
    testbed_->add(tree({"laptop-amd.umockdev", "battery-charge.umockdev"}));
    load("empty.conf");
    const auto r = read();
    EXPECT_EQ(r.at("power_supply/BAT0/capacity").numericValue, 76);
    EXPECT_EQ(r.at("power_supply/BAT0/capacity").unit, "%");
    EXPECT_EQ(r.at("power_supply/BAT0/status").value, "Not charging");
    EXPECT_EQ(r.at("power_supply/BAT0/voltage_now").raw, "7997000");
    EXPECT_NEAR(*r.at("power_supply/BAT0/voltage_now").numericValue, 7.997, 1e-9);
    EXPECT_EQ(r.at("power_supply/BAT0/charge_full_design").numericValue, 8948);
    EXPECT_EQ(r.at("power_supply/AC/online").numericValue, 1);
    EXPECT_EQ(r.at("power_supply/BAT0/capacity").type, "power_supply");
    EXPECT_TRUE(r.at("power_supply/BAT0/capacity").chip.empty());
    EXPECT_EQ(hwmon_->legacyKeys().at("B0AV"), "power_supply/BAT0/voltage_now");
    EXPECT_EQ(hwmon_->legacyKeys().at("CH0B"), "power_supply/AC/online");
}

// A FIFO where a label or a chip's name should be hangs nothing: the source opens and
// reads within its deadlines.
TEST_F(HwmonTrees, AFifoInPlaceOfALabelOrANameHangsNothing) {
    for (const char* file : {"temp2_label", "name", "temp3_input"}) {
        SCOPED_TRACE(file);
        release();
        testbed_.reset();
        testbed_ = std::make_unique<test::Testbed>();
        testbed_->add(tree({"desktop-it8728.umockdev", "battery-charge.umockdev"}));
        const std::string dir = testbed_->root() + "/sys/devices/platform/coretemp.0/hwmon/hwmon1/";
        std::filesystem::remove(dir + file);
        ASSERT_EQ(::mkfifo((dir + file).c_str(), 0644), 0);
        const auto start = std::chrono::steady_clock::now();
        load("desktop.conf");
        const auto pass = hwmon_->read(nullptr);
        const auto again = hwmon_->read(nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
        std::set<std::string> keys;
        for (const auto& reading : pass.readings) keys.insert(reading.key);
        EXPECT_TRUE(keys.contains("power_supply/BAT0/capacity"));
        if (std::string(file) != "name") {
            EXPECT_TRUE(keys.contains("it8728-isa-0a30/fan1"));
        }
        // libsensors takes only regular files as inputs, as `sensors` shows: no reading.
        if (std::string(file) == "temp3_input") {
            EXPECT_FALSE(keys.contains("coretemp-isa-0000/temp3"));
            EXPECT_TRUE(keys.contains("coretemp-isa-0000/temp2"));
        }
        EXPECT_EQ(again.readings.size(), pass.readings.size());
    }
}

TEST_F(HwmonTrees, RenumberedHwmonDevicesGiveTheSameReadings) {
    auto snapshot = [this](const std::string& treeText) {
        release();
        testbed_.reset();
        testbed_ = std::make_unique<test::Testbed>();
        testbed_->add(treeText);
        load("desktop.conf");
        std::vector<std::string> lines;
        for (const auto& [key, r] : read()) lines.push_back(key + " " + r.name + " " + r.raw);
        release();
        return lines;
    };
    for (const auto& text :
         {tree({"laptop-amd.umockdev", "battery-charge.umockdev"}), tree({"desktop-it8728.umockdev"})}) {
        // hwmonN becomes hwmon(13 - N): another number, and the reverse directory order.
        std::string renumbered = text;
        for (int n = 0; n <= 6; ++n)
            renumbered = std::regex_replace(renumbered, std::regex("hwmon" + std::to_string(n) + "\\b"),
                                            "hwmonX" + std::to_string(13 - n));
        renumbered = std::regex_replace(renumbered, std::regex("hwmonX"), "hwmon");
        ASSERT_NE(renumbered, text);
        const auto first = snapshot(text);
        EXPECT_GT(first.size(), 15u);
        EXPECT_EQ(snapshot(renumbered), first);
    }
}

}  // namespace
}  // namespace kelvane
