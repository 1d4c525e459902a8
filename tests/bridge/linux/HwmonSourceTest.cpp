// The hwmon source over real libsensors, against recorded sysfs trees: every
// reading checked against what `sensors -u` prints for the same tree, and the
// keys each reading has had since hwmon was first read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "LinuxTestSupport.h"
#include "bridge/linux/HwmonSource.h"
#include "bridge/linux/LinuxSources.h"

namespace kelvane {
namespace {

using test::SensorsOutput;

std::string tree(std::initializer_list<const char*> fixtures) {
    std::string text;
    for (const char* f : fixtures) text += test::readFixture(std::string("trees/") + f) + "\n";
    return text;
}

std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

int sectionOf(SMCCategory c) {
    if (c == SMCCategory::currents || c == SMCCategory::battery) return static_cast<int>(SMCCategory::power);
    if (c == SMCCategory::sensors) return static_cast<int>(SMCCategory::thermal);
    return static_cast<int>(c);
}

class HwmonTrees : public ::testing::Test {
protected:
    void TearDown() override { release(); }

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

    SensorsOutput sensors() const { return test::runSensorsU(config_); }

    // Every hwmon reading has sensors' value and the name sensors prints for it
    // (after the chip's prefix or full name where it repeats in its section);
    // a value sensors cannot read is left out as sensors leaves it out, a
    // disabled input too; and every input sensors shows became a reading. No
    // two readings of a section share a name and none is named by its key.
    void expectReadingsMatchSensors(const std::map<std::string, SMCReading>& read, const SensorsOutput& out) {
        std::set<std::pair<std::string, std::string>> published;
        std::set<std::pair<int, std::string>> names;
        for (const auto& input : hwmon_->inputs()) {
            if (input.type != "hwmon" || input.key.ends_with("ID") || input.key == "FNum") continue;
            const auto space = input.origin.find(' ');
            const auto chip = input.origin.substr(0, space);
            const auto feature = input.origin.substr(space + 1);
            ASSERT_TRUE(out.values.contains(chip)) << input.origin;
            const auto& values = out.values.at(chip);
            const std::string label = trimmed(out.labels.at(chip).at(feature));
            published.insert({chip, feature});
            std::string sub = feature + "_input";
            if (input.key.ends_with("Mn")) sub = feature + "_min";
            if (input.key.ends_with("Mx")) sub = feature + "_max";
            if (!values.contains(sub) && values.contains(feature + "_average")) sub = feature + "_average";
            if (!values.contains(sub)) {
                EXPECT_FALSE(read.contains(input.key)) << input.key << " from " << input.origin << " has a value sensors cannot read";
                continue;
            }
            ASSERT_TRUE(read.contains(input.key)) << input.key << " from " << input.origin << " missing";
            const SMCReading& r = read.at(input.key);
            ASSERT_TRUE(r.numericValue) << r.key;
            EXPECT_NEAR(*r.numericValue, values.at(sub), 5e-4) << r.key << " from " << input.origin;
            EXPECT_TRUE(std::regex_match(r.raw, std::regex("-?[0-9]+"))) << r.key << " raw " << r.raw;
            EXPECT_NE(r.name, r.key);
            EXPECT_TRUE(names.insert({sectionOf(r.category), r.name}).second) << "two readings named " << r.name;
            if (sub.ends_with("_input") || sub.ends_with("_average")) {
                const auto prefix = chip.substr(0, chip.find('-'));
                if (label != r.key) {
                    EXPECT_THAT(r.name, testing::AnyOf(label, prefix + " " + label, chip + " " + label)) << r.key;
                }
            }
        }
        for (const auto& [chip, values] : out.values) {
            if (chip.starts_with("BAT") || chip.starts_with("AC")) continue;  // power_supply has its own keys
            for (const auto& [sub, value] : values) {
                const auto feature = sub.substr(0, sub.find('_'));
                const bool main = sub.ends_with("_input") || sub.ends_with("_average");
                if (!main) continue;
                const bool disabled = values.contains(feature + "_type") && values.at(feature + "_type") == 0;
                EXPECT_EQ(published.contains({chip, feature}), !disabled) << chip << " " << sub;
            }
        }
    }

    std::unique_ptr<test::Testbed> testbed_ = std::make_unique<test::Testbed>();
    LinuxSources sources_;
    HwmonSource* hwmon_ = nullptr;
    std::string config_;
};

TEST_F(HwmonTrees, DesktopWithSuperIOAndCoretemp) {
    testbed_->add(tree({"desktop-it8728.umockdev"}));
    load("desktop.conf");
    const auto r = read();
    EXPECT_EQ(keys(), (std::set<std::string>{"TC0T", "TC0C", "TC1C", "TCPU", "TSYS", "THRM", "TA0T", "TC0p", "VTT ",
                                             "V33R", "V12R", "V50R", "VAXG", "VCOR", "VIN6", "VSB3", "VBAT", "FAN0",
                                             "FAN1", "FAN2"}));
    // The config's labels name the rows, the drivers' where it has none.
    EXPECT_EQ(r.at("VAXG").name, "Vaxg IGD");
    EXPECT_EQ(r.at("TA0T").name, "ACPI Thermal Zone 0 Temp2");
    EXPECT_EQ(r.at("TC0T").name, "CPU Chip Temperature");
    EXPECT_EQ(r.at("TCPU").name, "CPU Chip Temperature");  // the same label, in another section
    EXPECT_EQ(r.at("TC0p").name, "temp1");
    EXPECT_EQ(r.at("FAN0").name, "CPU-Fan");
    EXPECT_EQ(r.at("FAN0").type, "hwmon");
    EXPECT_EQ(r.at("FAN0").category, SMCCategory::fans);
    EXPECT_NEAR(*r.at("V12R").numericValue, 11.952, 1e-9);  // compute in2 @*4
    EXPECT_EQ(r.at("V12R").raw, "2988");
    EXPECT_NEAR(*r.at("V50R").numericValue, 5.070, 1e-9);  // compute in3 @*5/2
    EXPECT_EQ(r.at("TC0T").raw, "37000");
    expectReadingsMatchSensors(r, sensors());
}

TEST_F(HwmonTrees, WithoutTheConfigTheDriversOwnLabelsAndRawValuesShow) {
    testbed_->add(tree({"desktop-it8728.umockdev"}));
    load("empty.conf");
    const auto r = read();
    EXPECT_FALSE(r.contains("TSYS"));
    EXPECT_NEAR(*r.at("VIN2").numericValue, 2.988, 1e-9);
    EXPECT_EQ(r.at("VSB3").name, "3VSB");  // the driver labels in7 itself
    EXPECT_EQ(r.at("TC0T").name, "Package id 0");
    EXPECT_EQ(r.at("FAN0").name, "fan1");
    // temp2 is disabled by its driver: no reading, and no other key moves for it.
    EXPECT_FALSE(r.contains("TA2T"));
    EXPECT_TRUE(r.contains("FAN4"));
    expectReadingsMatchSensors(r, sensors());
}

TEST_F(HwmonTrees, AComputeOfAChipNamedOnAContinuedLineApplies) {
    testbed_->add(tree({"desktop-it8728.umockdev"}));
    load("continued.conf");
    const auto r = read();
    EXPECT_EQ(r.at("VIN6").name, "Dram x3");
    EXPECT_NEAR(*r.at("VIN6").numericValue, 3 * 1.536, 1e-9);
    EXPECT_EQ(r.at("VIN6").raw, "1536");
    expectReadingsMatchSensors(r, sensors());
}

TEST_F(HwmonTrees, AGarbageFileDropsThatReadingOnly) {
    testbed_->add(tree({"desktop-it8728.umockdev"}));
    load("desktop.conf");
    const auto before = read();
    testbed_->setAttribute("/sys/devices/platform/coretemp.0/hwmon/hwmon1", "temp2_input", "garbage\n");
    testbed_->setAttribute("/sys/devices/platform/it87.2608/hwmon/hwmon2", "in5_input", "\n");
    testbed_->setAttribute("/sys/devices/platform/it87.2608/hwmon/hwmon2", "fan2_input", "x124\n");
    const auto after = read();

    std::set<std::string> expected, got;
    for (const auto& [k, v] : before) expected.insert(k);
    for (const auto& [k, v] : after) got.insert(k);
    for (const char* gone : {"TC0C", "VCOR", "FAN1"}) expected.erase(gone);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(after.at("FAN2").name, before.at("FAN2").name) << "later fans keep their keys";
    expectReadingsMatchSensors(after, sensors());
}

TEST_F(HwmonTrees, LaptopWithAmdCpuGpuNvmeWifiAndAChargeBattery) {
    testbed_->add(tree({"laptop-amd.umockdev", "battery-charge.umockdev"}));
    load("empty.conf");
    const auto r = read();
    EXPECT_EQ(keys(), (std::set<std::string>{"TC0T", "Ts1C", "TG0D", "VG0C", "VIN0", "PG0C", "TN0P", "TN0D", "TN02",
                                             "TW0P", "THRM", "B0AV", "B0AC", "B0AP", "B0RM", "B0FC", "B0DC", "B0CT",
                                             "CH0B"}));
    EXPECT_EQ(r.at("TC0T").name, "Tctl");
    EXPECT_EQ(r.at("Ts1C").name, "Tccd1");
    EXPECT_EQ(r.at("TN0P").name, "Composite");
    EXPECT_EQ(r.at("TN0D").name, "Sensor 1");
    EXPECT_EQ(r.at("TN02").name, "Sensor 2");
    EXPECT_EQ(r.at("VIN0").name, "vddnb");
    EXPECT_EQ(r.at("PG0C").name, "PPT");
    EXPECT_NEAR(*r.at("PG0C").numericValue, 8.123, 1e-9);  // power1_average, µW in sysfs
    EXPECT_EQ(r.at("B0AV").name, "Battery 0 Voltage");
    EXPECT_EQ(r.at("B0AV").type, "power_supply");
    EXPECT_EQ(r.at("B0AV").raw, "7997000");
    EXPECT_NEAR(*r.at("B0AV").numericValue, 7.997, 1e-9);
    EXPECT_NEAR(*r.at("B0AC").numericValue, 0.001, 1e-9);  // "Not charging": the driver's sign
    EXPECT_EQ(r.at("B0RM").numericValue, 4418);
    EXPECT_EQ(r.at("B0DC").numericValue, 8948);
    EXPECT_EQ(r.at("B0CT").numericValue, 0);
    EXPECT_EQ(r.at("CH0B").numericValue, 1);
    expectReadingsMatchSensors(r, sensors());
}

TEST_F(HwmonTrees, EnergyBatteryDischargingHasANegativeCurrentAndChargeInMilliampHours) {
    testbed_->add(tree({"laptop-amd.umockdev", "battery-energy.umockdev"}));
    testbed_->setAttribute("/sys/devices/LNXSYSTM:00/LNXSYBUS:00/ACPI0003:00/power_supply/AC", "online", "0\n");
    load("empty.conf");
    auto r = read();
    EXPECT_NEAR(*r.at("B0AV").numericValue, 11.8, 1e-9);
    EXPECT_NEAR(*r.at("B0AP").numericValue, -9.12, 1e-9);
    EXPECT_NEAR(*r.at("B0AC").numericValue, -9.12 / 11.8, 1e-9);
    EXPECT_EQ(r.at("B0RM").numericValue, 3100);  // 35.34 Wh at 11.4 V
    EXPECT_EQ(r.at("B0FC").numericValue, 4000);
    EXPECT_EQ(r.at("B0DC").numericValue, 5000);
    EXPECT_EQ(r.at("B0CT").numericValue, 123);
    EXPECT_NEAR(*r.at("TB0T").numericValue, 31.2, 1e-9);
    EXPECT_EQ(r.at("CH0B").numericValue, 0);

    // Plugged in: the same unsigned rate now charges. A bad capacity file drops B0RM only.
    const std::string bat = "/sys/devices/LNXSYSTM:00/LNXSYBUS:00/PNP0C0A:00/power_supply/BAT0";
    testbed_->setAttribute(bat, "status", "Charging\n");
    testbed_->setAttribute(bat, "energy_now", "n/a\n");
    testbed_->setAttribute("/sys/devices/LNXSYSTM:00/LNXSYBUS:00/ACPI0003:00/power_supply/AC", "online", "1\n");
    r = read();
    EXPECT_NEAR(*r.at("B0AC").numericValue, 9.12 / 11.8, 1e-9);
    EXPECT_NEAR(*r.at("B0AP").numericValue, 9.12, 1e-9);
    EXPECT_EQ(r.at("CH0B").numericValue, 1);
    EXPECT_FALSE(r.contains("B0RM"));
    EXPECT_TRUE(r.contains("B0FC"));
}

TEST_F(HwmonTrees, IntelMacWithApplesmcKeepsItsKeys) {
    testbed_->add(tree({"mac-applesmc.umockdev"}));
    // The key files do not follow a selection here (as without root), so the
    // driver's sensor files serve through the hwmon source.
    load("empty.conf");
    const auto r = read();
    EXPECT_EQ(keys(), (std::set<std::string>{"TA0P", "TA1P", "TB0T", "TC0C", "TC0D", "TC0P", "TG0P", "Th0H", "F0Ac",
                                             "F0Mn", "F0Mx", "F0ID", "F1Ac", "F1Mn", "F1Mx", "F1ID", "FNum", "TC0T",
                                             "Ts0C", "TC1C", "B0AV", "B0AC", "B0AP", "B0RM", "B0FC", "B0DC", "B0CT",
                                             "CH0B"}));
    // The driver labels its temperatures by their keys: the catalogue names them.
    EXPECT_EQ(r.at("TC0D").name, "CPU 0 Diode");
    EXPECT_EQ(r.at("TC0D").raw, "45250");
    EXPECT_EQ(r.at("TA1P").name, "applesmc temp8");
    EXPECT_EQ(r.at("TA1P").numericValue, -1.5);
    EXPECT_EQ(r.at("F0Ac").name, "Left side");
    EXPECT_EQ(r.at("F0Mn").name, "Fan 0 Minimum");
    EXPECT_EQ(r.at("F1Ac").numericValue, 1998);
    EXPECT_EQ(r.at("F0ID").value, "Left side");
    EXPECT_EQ(r.at("FNum").numericValue, 2);
    EXPECT_NEAR(*r.at("B0AC").numericValue, 1.523, 1e-9);
    expectReadingsMatchSensors(r, sensors());
}

TEST_F(HwmonTrees, BoardWithNct6798K10tempNvmeAndAnIt8728WithADisabledInput) {
    testbed_->add(tree({"desktop-nct6798.umockdev"}));
    load("empty.conf");
    const auto r = read();
    std::map<std::string, std::string> names;
    for (const auto& [key, reading] : r) names[key] = reading.name;
    EXPECT_EQ(names, (std::map<std::string, std::string>{
                         {"TC0T", "Tctl"}, {"Ts1C", "Tccd1"},
                         {"TN0P", "Composite"}, {"TN0D", "Sensor 1"}, {"TN02", "Sensor 2"},
                         {"TSYS", "SYSTIN"}, {"TCPU", "CPUTIN"}, {"TAUX", "AUXTIN0"}, {"TA3T", "TSI0_TEMP"},
                         {"TA0T", "temp1"}, {"TA2T", "temp3"},  // temp2, disabled, would have been TA1T
                         {"VIN0", "it8728 in0"}, {"VIN1", "it8728 in1"}, {"VIN2", "in2"}, {"VIN3", "in3"},
                         {"VIN4", "in4"}, {"VIN5", "nct6798 in0"}, {"VIN6", "nct6798 in1"}, {"VIN7", "in7"}, {"VIN8", "in8"},
                         {"FAN0", "it8728 fan1"}, {"FAN1", "nct6798 fan1"}, {"FAN2", "fan2"},
                     }));
    EXPECT_NEAR(*r.at("TC0T").numericValue, 45.25, 1e-9);
    EXPECT_EQ(r.at("TN0P").raw, "38850");
    expectReadingsMatchSensors(r, sensors());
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
    for (const auto& text : {tree({"laptop-amd.umockdev", "battery-charge.umockdev"}), tree({"desktop-it8728.umockdev"})}) {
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
