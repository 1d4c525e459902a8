// The hwmon SMC and fan registry over real libsensors, against recorded sysfs
// trees, checked key by key against what `sensors -u` prints for the same tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "LinuxTestSupport.h"
#include "bridge/linux/EmulatedSMC.h"
#include "bridge/linux/LinuxSources.h"
#include "bridge/replay/Dump.h"
#include "catalogue/SMCKeyDatabase.h"

namespace kelvane {
namespace {

using test::SensorsOutput;

// The newline after each fixture ends its last line before the next fixture begins, so several
// recordings can go into the testbed as one text.
std::string tree(std::initializer_list<const char*> fixtures) {
    std::string text;
    for (const char* f : fixtures) text += test::readFixture(std::string("trees/") + f) + "\n";
    return text;
}

// Holds one testbed and the sources loaded over it. A test adds a tree, calls load, then reads
// through the bridge; sensors() gives the reference values for the same tree and config. The
// bridge is global to the process, so whatever load installs must be taken out again by release
// before the tree goes away.
class HwmonTrees : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the bridge lets go of the sources while the
    // testbed still exists.
    void TearDown() override { release(); }

    // The service is held in three places: the bridge, smc_ and sources_. All three have to let go
    // before it can be destroyed. Calling this twice does no harm, since empty pointers are just
    // reset again.
    void release() {
        test::resetBridge();
        smc_.reset();
        sources_ = {};
    }

    // Loads the Linux sources over the testbed's tree, as the program does at start.
    const EmulatedSMC& load(const std::string& config) {
        // Sources of an earlier load go first, because libsensors keeps its configuration in
        // process-wide state.
        release();
        config_ = test::linuxFixture("configs/" + config).string();
        sources_ = selectLinuxSources({config_, "/sys"});
        SMCBridge::setService(sources_.service);
        SMCBridge::setRegistry(sources_.registry);
        smc_ = std::dynamic_pointer_cast<EmulatedSMC>(sources_.service);
        // The selection can return a service of another type. Throwing here stops the test with
        // the description of what was chosen, before smc_ is dereferenced.
        if (!smc_) throw std::runtime_error("not the hwmon SMC: " + sources_.description);
        return *smc_;
    }

    // Uses the same config file as the loaded sources, so label, compute and ignore statements
    // apply to both sides of the comparison. Needs load first, since config_ is empty until then.
    SensorsOutput sensors() const { return test::runSensorsU(config_); }

    // Every published hwmon value equals `sensors -u`'s for the same sensor
    // (to the precision of its SMC type), an unreadable one is left out as
    // `sensors` leaves it out, and every temperature, voltage, current and
    // power that `sensors` shows became a key.
    void expectKeysMatchSensors(const std::map<std::string, SMCKeyDictionary>& read, const SensorsOutput& out) {
        std::set<std::pair<std::string, std::string>> published;
        // Splits a key's source into chip, feature and optional suffix: "coretemp-isa-0000 temp2
        // min" gives the chip, temp2 and min. Without a suffix the third group is unmatched and
        // the source means the main reading.
        const std::regex source(R"(([^ ]+) ([a-z]+[0-9]+)(?: (min|max|label))?)");
        for (const auto& k : smc_->keys()) {
            std::smatch m;
            // A source of another shape, or on a chip that sensors did not print, has no reference
            // value and is passed over.
            if (!std::regex_match(k.source, m, source) || !out.values.contains(m[1])) continue;
            const auto& chip = out.values.at(m[1]);
            const std::string feature = m[2];
            if (m[3] == "label") continue;
            published.insert({m[1], feature});
            const auto suffix = m[3].matched ? std::string(m[3]) : std::string("input");
            auto it = chip.find(feature + "_" + suffix);
            // Some power sensors offer power1_average in place of power1_input. The fallback is
            // for the main reading only; a min or max must be found under its own name.
            if (it == chip.end() && suffix == "input") it = chip.find(feature + "_average");
            if (it == chip.end()) {
                EXPECT_FALSE(read.contains(k.key)) << k.key << " from " << k.source << " has a value sensors cannot read";
                continue;
            }
            // Stops this helper, not the whole test, since the lines below call at() and
            // dereference the value.
            ASSERT_TRUE(read.contains(k.key)) << k.key << " from " << k.source << " missing";
            ASSERT_TRUE(read.at(k.key).numericValue) << k.key;
            // sp78 has 8 fraction bits, a step of 1/256, and fpe2 has 2, a step of 0.25. For other
            // types the limit is half of the last decimal that sensors prints, 0.001.
            const double tolerance = k.type == "sp78" ? 1.0 / 256 : k.type == "fpe2" ? 0.25 : 5e-4;
            EXPECT_NEAR(*read.at(k.key).numericValue, it->second, tolerance) << k.key << " from " << k.source;
        }
        // The opposite direction: the loop above starts from the keys and cannot notice a sensor
        // that never became one.
        for (const auto& [chip, values] : out.values) {
            if (chip.starts_with("BAT") || chip.starts_with("AC")) continue;  // power_supply has its own keys
            for (const auto& [sub, value] : values) {
                const auto feature = sub.substr(0, sub.find('_'));
                const bool main = sub.ends_with("_input") || sub.ends_with("_average");
                // Limits and alarms need no key. Fans are left to expectFansMatchSensors, except
                // those of applesmc, which are published as SMC keys.
                if (!main || (feature.starts_with("fan") && !chip.starts_with("applesmc"))) continue;
                EXPECT_TRUE(published.contains({chip, feature})) << chip << " " << sub << " has no key";
            }
        }
    }

    // Registry fans carry the labels sensors shows and its values.
    void expectFansMatchSensors(const std::map<std::string, SMCKeyDictionary>& fans, const SensorsOutput& out) {
        // A multimap, as two fans may share a label. Only labels and values are compared, so the
        // numbering of the FAN keys plays no part.
        std::multimap<std::string, double> expected;
        for (const auto& [chip, values] : out.values) {
            if (chip.starts_with("applesmc")) continue;
            for (const auto& [sub, value] : values)
                if (sub.starts_with("fan") && sub.ends_with("_input"))
                    expected.insert({out.labels.at(chip).at(sub.substr(0, sub.find('_'))), value});
        }
        std::multimap<std::string, double> got;
        // A fan without a name or value enters as "" or -1, so it shows up as a mismatch instead
        // of ending in an empty dereference.
        for (const auto& [key, d] : fans) got.insert({d.name.value_or(""), d.numericValue.value_or(-1)});
        EXPECT_EQ(got, expected);
    }

    // Looks each name up in the catalogue by key, not in the reading itself. Keys without an entry
    // stay in the map under a marker, so comparing the maps also compares which keys were read.
    static std::map<std::string, std::string> names(const std::map<std::string, SMCKeyDictionary>& read) {
        std::map<std::string, std::string> out;
        for (const auto& [key, d] : read) {
            const auto def = SMCKeyDatabase::hwMonitorDefinition(key);
            out[key] = def ? def->name : "(no definition)";
        }
        return out;
    }

    // Declared first, so it is destroyed last, after the members that hold sources reading from
    // its tree.
    std::unique_ptr<test::Testbed> testbed_ = std::make_unique<test::Testbed>();
    LinuxSources sources_;
    // The same object as sources_.service, kept under its own type because the checks need keys()
    // and the source of each key.
    std::shared_ptr<EmulatedSMC> smc_;
    std::string config_;
};

TEST_F(HwmonTrees, DesktopWithSuperIOAndCoretemp) {
    testbed_->add(tree({"desktop-it8728.umockdev"}));
    load("desktop.conf");
    const auto read = test::readAllByKey();
    const auto out = sensors();

    const std::map<std::string, std::string> expected{
        {"#KEY", "(no definition)"}, {"TC0T", "CPU Package"}, {"TC0C", "Core 0"}, {"TC1C", "Core 1"},
        {"TCPU", "CPU"}, {"TSYS", "System"}, {"THRM", "Thermal"}, {"TA0T", "TA0T"}, {"TC0p", "CPU Package"},
        {"VTT ", "VTT"}, {"V33R", "+3.3V"}, {"V12R", "+12V"}, {"V50R", "+5V"}, {"VAXG", "VAXG"},
        {"VCOR", "CPU Core Voltage"}, {"VIN6", "Voltage 6"}, {"VSB3", "3VSB"}, {"VBAT", "Battery Voltage"},
    };
    // Compares the whole map, so an unexpected extra key fails as surely as a missing one.
    EXPECT_EQ(names(read), expected);
    // The config scales what the chip measures: in2 at 2.988 V times 4 gives 11.952 V, and in3 at
    // 2.028 V times 5/2 gives 5.070 V.
    EXPECT_NEAR(*read.at("V12R").numericValue, 11.952, 1e-5);  // compute in2 @*4
    EXPECT_NEAR(*read.at("V50R").numericValue, 5.070, 1e-5);   // compute in3 @*5/2
    EXPECT_NEAR(*read.at("THRM").numericValue, 27.8, 1e-5);
    EXPECT_EQ(read.at("TC0T").type, "flt ");
    expectKeysMatchSensors(read, out);

    // Fans come through the registry with the config's labels; fan3 and fan5 are ignored.
    const auto fans = test::readFansByKey();
    ASSERT_EQ(fans.size(), 3u);
    EXPECT_EQ(fans.at("FAN0").name, "CPU-Fan");
    EXPECT_EQ(fans.at("FAN0").numericValue, 2122);
    EXPECT_EQ(fans.at("FAN1").name, "System Fan 1");
    // Ignored fans leave no gap in the keys: fan1, fan2 and fan4 become FAN0, FAN1 and FAN2.
    EXPECT_EQ(fans.at("FAN2").name, "System Fan 3");
    expectFansMatchSensors(fans, out);
}

TEST_F(HwmonTrees, WithoutTheConfigTheDriversOwnLabelsAndRawValuesShow) {
    testbed_->add(tree({"desktop-it8728.umockdev"}));
    load("empty.conf");
    const auto read = test::readAllByKey();
    // No label names the board's temperatures or rails, and nothing is computed or ignored.
    EXPECT_FALSE(read.contains("TSYS"));
    EXPECT_FALSE(read.contains("V12R"));
    // The unscaled in2 under its generic key; times 4 it is the 11.952 V that desktop.conf shows
    // as V12R.
    EXPECT_NEAR(*read.at("VIN2").numericValue, 2.988, 1e-5);
    EXPECT_TRUE(read.contains("VSB3"));  // the driver labels in7 3VSB itself
    EXPECT_NEAR(*read.at("VSB3").numericValue, 1.680, 1e-5);
    EXPECT_TRUE(read.contains("TC0T"));
    EXPECT_NEAR(*read.at("TA2T").numericValue, -128, 1e-5);  // temp2, no longer ignored
    expectKeysMatchSensors(read, sensors());
    const auto fans = test::readFansByKey();
    EXPECT_EQ(fans.size(), 5u);
    // With no label, libsensors gives the feature's own name. Features count from 1 and the keys
    // from 0, so fan1 is FAN0.
    EXPECT_EQ(fans.at("FAN0").name, "fan1");
    expectFansMatchSensors(fans, sensors());
}

TEST_F(HwmonTrees, AGarbageFileDropsThatReadingOnly) {
    testbed_->add(tree({"desktop-it8728.umockdev"}));
    load("desktop.conf");
    const auto before = test::readAllByKey();
    // Three kinds of unreadable content: a word, a blank line, and digits behind a letter. They
    // hit the sources of TC0C, VCOR and one registry fan.
    testbed_->setAttribute("/sys/devices/platform/coretemp.0/hwmon/hwmon1", "temp2_input", "garbage\n");
    testbed_->setAttribute("/sys/devices/platform/it87.2608/hwmon/hwmon2", "in5_input", "\n");
    testbed_->setAttribute("/sys/devices/platform/it87.2608/hwmon/hwmon2", "fan2_input", "x124\n");
    SMCBridge::setRegistry(sources_.registry);  // a fresh walk, not the cached one
    const auto after = test::readAllByKey();

    auto expected = before;
    expected.erase("TC0C");
    expected.erase("VCOR");
    std::set<std::string> beforeKeys, afterKeys;
    // beforeKeys is filled from expected, so the two dropped keys are already missing from it.
    for (const auto& [k, d] : expected) beforeKeys.insert(k);
    for (const auto& [k, d] : after) afterKeys.insert(k);
    EXPECT_EQ(afterKeys, beforeKeys);
    EXPECT_EQ(SMCBridge::discoverKeys().size(), before.size());  // still listed, as a real SMC lists an unreadable key
    // Runs after the files were changed, so sensors leaves out the same readings.
    const auto out = sensors();
    expectKeysMatchSensors(after, out);
    const auto fans = test::readFansByKey();
    EXPECT_EQ(fans.size(), 2u);
    expectFansMatchSensors(fans, out);
}

TEST_F(HwmonTrees, LaptopWithAmdCpuGpuNvmeWifiAndAChargeBattery) {
    testbed_->add(tree({"laptop-amd.umockdev", "battery-charge.umockdev"}));
    load("empty.conf");
    const auto read = test::readAllByKey();

    const std::map<std::string, std::string> expected{
        {"#KEY", "(no definition)"}, {"TC0T", "CPU Package"}, {"Ts1C", "CPU Sensor 1"}, {"TG0D", "GPU 0 Die"},
        {"VG0C", "GPU 0 Voltage"}, {"VIN0", "Voltage 0"}, {"PG0C", "GPU 0 Package"}, {"TN0P", "NVMe 0 Proximity"},
        {"TN0D", "NVMe 0 Die"}, {"TN02", "NVMe 0 Proximity"}, {"TW0P", "Wi-Fi Proximity"}, {"THRM", "Thermal"},
        {"B0AV", "Battery 0 Voltage"}, {"B0AC", "Battery 0 Actual Current"}, {"B0AP", "Battery 0 Power"},
        {"B0RM", "Battery 0 Remaining"}, {"B0FC", "Battery 0 Full Charge"}, {"B0DC", "Battery 0 Design Capacity"},
        {"B0CT", "Battery 0 Cycles"}, {"CH0B", "Charger Connected"},
    };
    EXPECT_EQ(names(read), expected);
    // The battery figures below are checked by number because expectKeysMatchSensors does not
    // require keys for the BAT and AC chips.
    EXPECT_NEAR(*read.at("PG0C").numericValue, 8.123, 1e-5);  // power1_average, µW in sysfs
    EXPECT_NEAR(*read.at("B0AV").numericValue, 7.997, 1e-5);
    EXPECT_NEAR(*read.at("B0AC").numericValue, 0.001, 1e-7);  // "Not charging": the driver's sign
    // Power is the product of voltage and current here: 7.997 V times 0.001 A is about 0.008 W.
    EXPECT_NEAR(*read.at("B0AP").numericValue, 7.997 * 0.001, 1e-7);
    EXPECT_EQ(read.at("B0RM").numericValue, 4418);
    EXPECT_EQ(read.at("B0FC").numericValue, 5803);
    EXPECT_EQ(read.at("B0DC").numericValue, 8948);
    EXPECT_EQ(read.at("B0CT").numericValue, 0);
    EXPECT_EQ(read.at("CH0B").value, "Yes");
    expectKeysMatchSensors(read, sensors());
    EXPECT_EQ(sources_.registry, nullptr);  // no chip with fans
}

TEST_F(HwmonTrees, EnergyBatteryDischargingHasANegativeCurrentAndChargeInMilliampHours) {
    testbed_->add(tree({"laptop-amd.umockdev", "battery-energy.umockdev"}));
    // Set before load, so the first read already finds the machine on battery.
    testbed_->setAttribute("/sys/devices/LNXSYSTM:00/LNXSYBUS:00/ACPI0003:00/power_supply/AC", "online", "0\n");
    load("empty.conf");
    auto read = test::readAllByKey();
    EXPECT_NEAR(*read.at("B0AV").numericValue, 11.8, 1e-5);
    EXPECT_NEAR(*read.at("B0AP").numericValue, -9.12, 1e-5);
    // The current follows from power and voltage and takes the sign of the power: -9.12 W at 11.8
    // V is about -0.773 A.
    EXPECT_NEAR(*read.at("B0AC").numericValue, -9.12 / 11.8, 1e-5);
    // The division uses 11.4 V, not the 11.8 V measured now, which would give about 2995 mAh.
    // Likewise 4000 mAh stands for 45.6 Wh and 5000 mAh for 57 Wh.
    EXPECT_EQ(read.at("B0RM").numericValue, 3100);  // 35.34 Wh at 11.4 V
    EXPECT_EQ(read.at("B0FC").numericValue, 4000);
    EXPECT_EQ(read.at("B0DC").numericValue, 5000);
    EXPECT_EQ(read.at("B0CT").numericValue, 123);
    EXPECT_NEAR(*read.at("TB0T").numericValue, 31.2, 1e-5);
    EXPECT_EQ(read.at("CH0B").value, "No");

    // Plugged in: the same unsigned rate now charges. A bad capacity file drops B0RM only.
    const std::string bat = "/sys/devices/LNXSYSTM:00/LNXSYBUS:00/PNP0C0A:00/power_supply/BAT0";
    testbed_->setAttribute(bat, "status", "Charging\n");
    testbed_->setAttribute(bat, "energy_now", "n/a\n");
    testbed_->setAttribute("/sys/devices/LNXSYSTM:00/LNXSYBUS:00/ACPI0003:00/power_supply/AC", "online", "1\n");
    // There is no second load, so the service already installed has to pick up the changed files
    // by itself.
    read = test::readAllByKey();
    EXPECT_NEAR(*read.at("B0AC").numericValue, 9.12 / 11.8, 1e-5);
    EXPECT_NEAR(*read.at("B0AP").numericValue, 9.12, 1e-5);
    EXPECT_EQ(read.at("CH0B").value, "Yes");
    EXPECT_FALSE(read.contains("B0RM"));
    EXPECT_TRUE(read.contains("B0FC"));
}

TEST_F(HwmonTrees, IntelMacWithApplesmcKeepsItsKeysAndTypes) {
    testbed_->add(tree({"mac-applesmc.umockdev"}));
    // The key files do not follow a selection here (as without root), so the
    // driver's sensor files serve through the hwmon SMC.
    load("empty.conf");
    const auto read = test::readAllByKey();
    const std::map<std::string, std::string> expected{
        {"#KEY", "(no definition)"}, {"TA0P", "Ambient"}, {"TA1P", "TA1P"}, {"TB0T", "Battery Temperature"},
        {"TC0C", "Core 0"}, {"TC0D", "CPU 0 Diode"}, {"TC0P", "CPU Proximity"}, {"TG0P", "GPU 0 Proximity"},
        {"Th0H", "CPU Heatpipe"}, {"F0Ac", "Fan 0"}, {"F0Mn", "Fan 0 Minimum"}, {"F0Mx", "Fan 0 Maximum"},
        {"F0ID", "Fan 0 Name"}, {"F1Ac", "Fan 1"}, {"F1Mn", "Fan 1 Minimum"}, {"F1Mx", "Fan 1 Maximum"},
        {"F1ID", "Fan 1 Name"}, {"FNum", "Fan Count"},
        // coretemp: Core 0 yields TC0C to the SMC's own key.
        {"TC0T", "CPU Package"}, {"Ts0C", "CPU Sensor 0"}, {"TC1C", "Core 1"},
        {"B0AV", "Battery 0 Voltage"}, {"B0AC", "Battery 0 Actual Current"}, {"B0AP", "Battery 0 Power"},
        {"B0RM", "Battery 0 Remaining"}, {"B0FC", "Battery 0 Full Charge"}, {"B0DC", "Battery 0 Design Capacity"},
        {"B0CT", "Battery 0 Cycles"}, {"CH0B", "Charger Connected"},
    };
    EXPECT_EQ(names(read), expected);
    EXPECT_EQ(read.at("TC0D").type, "sp78");
    // sp78 is signed with 8 fraction bits: 2D is 45 and 40 is 64/256, so the raw bytes mean 45.25
    // degrees. The -1.5 below covers the sign.
    EXPECT_EQ(read.at("TC0D").raw, "2D40");
    EXPECT_EQ(read.at("TA1P").numericValue, -1.5);
    EXPECT_EQ(read.at("TC0C").numericValue, 46);
    // Both drivers offer a Core 0. The SMC's 46 keeps TC0C, and coretemp's 48 is published as Ts0C
    // instead of being lost.
    EXPECT_EQ(read.at("Ts0C").numericValue, 48);
    EXPECT_EQ(read.at("F0Ac").type, "fpe2");
    EXPECT_EQ(read.at("F1Ac").numericValue, 1998);
    EXPECT_EQ(read.at("F0ID").value, "Left side");
    EXPECT_EQ(read.at("FNum").numericValue, 2);
    EXPECT_NEAR(*read.at("B0AC").numericValue, 1.523, 1e-6);
    expectKeysMatchSensors(read, sensors());
    EXPECT_TRUE(test::readFansByKey().empty());  // applesmc fans are keys, not registry fans
}

TEST_F(HwmonTrees, RenumberedHwmonDevicesGiveTheSameKeysAndValues) {
    // Loads a tree into a fresh testbed and returns its readings as text, in key order. The old
    // testbed is reset explicitly, because assigning a new one would construct it while the old
    // one still lived. Raw bytes are compared, so even the smallest change in a value shows.
    auto snapshot = [this](const std::string& treeText) {
        release();
        testbed_.reset();
        testbed_ = std::make_unique<test::Testbed>();
        testbed_->add(treeText);
        load("desktop.conf");
        std::vector<std::string> lines;
        for (const auto& [key, d] : test::readAllByKey()) lines.push_back(key + " " + d.type + " " + d.raw);
        for (const auto& [key, d] : test::readFansByKey()) lines.push_back(key + " " + *d.name + " " + d.value);
        release();
        return lines;
    };
    for (const auto& text : {tree({"laptop-amd.umockdev", "battery-charge.umockdev"}), tree({"desktop-it8728.umockdev"})}) {
        // hwmonN becomes hwmon(13 - N): another number, and the reverse directory order.
        std::string renumbered = text;
        // The X marks names already rewritten, so no later pass can match them again, and the word
        // boundary keeps hwmon1 from matching inside hwmon10. For example hwmon2 becomes hwmonX11,
        // then hwmon11.
        for (int n = 0; n <= 6; ++n)
            renumbered = std::regex_replace(renumbered, std::regex("hwmon" + std::to_string(n) + "\\b"),
                                            "hwmonX" + std::to_string(13 - n));
        renumbered = std::regex_replace(renumbered, std::regex("hwmonX"), "hwmon");
        // Without a replaced name, both snapshots would come from the same text and prove nothing.
        ASSERT_NE(renumbered, text);
        const auto first = snapshot(text);
        // Keeps two empty or nearly empty snapshots from passing as equal.
        EXPECT_GT(first.size(), 15u);
        EXPECT_EQ(snapshot(renumbered), first);
    }
}

TEST_F(HwmonTrees, ADumpOfThisMachineReplaysToTheSameReadings) {
    testbed_->add(tree({"desktop-it8728.umockdev"}) + "\n" + tree({"battery-energy.umockdev"}));
    load("desktop.conf");
    const auto keys = test::readAllByKey();
    const auto fans = test::readFansByKey();
    // Written while the live sources are still installed; the release below clears the registry
    // pointer passed here.
    const auto dump = writeDump(sources_.registry.get(), "test machine");
    // With the live sources gone, the readings below can only come from the dump.
    release();

    const auto parsed = parseDump(dump, "dump");
    ASSERT_TRUE(parsed) << parsed.error.text();
    SMCBridge::setService(makeReplayedService(*parsed.dump));
    SMCBridge::setRegistry(makeReplayedRegistry(*parsed.dump));
    // Whole readings are compared here, not just their numeric values.
    EXPECT_EQ(test::readAllByKey(), keys);
    EXPECT_EQ(test::readFansByKey(), fans);
}

}  // namespace
}  // namespace kelvane
