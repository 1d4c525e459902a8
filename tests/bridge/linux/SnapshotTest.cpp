// `kelvane --snapshot` as a whole process over the recorded trees: the lines it
// prints, against `sensors -u` for the same tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "LinuxTestSupport.h"

namespace kelvane {
namespace {

struct Line {
    std::string type, name, value, raw;
};

// The reading lines of a snapshot by key; the header is checked and dropped.
std::map<std::string, Line> parseSnapshot(const std::string& text, std::vector<std::string>* rawLines = nullptr) {
    std::map<std::string, Line> lines;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (n == 1) {
            EXPECT_EQ(line, "Kelvane snapshot");
        }
        if (n <= 4) continue;
        if (rawLines) rawLines->push_back(line);
        std::vector<std::string> fields;
        std::string field;
        std::istringstream f(line);
        while (std::getline(f, field, '\t')) fields.push_back(field);
        EXPECT_EQ(fields.size(), 5u) << line;
        if (fields.size() != 5) continue;
        lines[fields[0]] = {fields[1], fields[2], fields[3], fields[4].substr(4)};
    }
    return lines;
}

double number(const std::string& displayValue) { return std::stod(displayValue); }

class Snapshot : public ::testing::Test {
protected:
    std::string kelvane(const std::string& arguments, const std::string& config) {
        return test::runCommand("QT_QPA_PLATFORM=offscreen KELVANE_SENSORS_CONFIG='" +
                                test::linuxFixture("configs/" + config).string() + "' '" KELVANE_EXECUTABLE "' " +
                                arguments);
    }
    std::string tree(std::initializer_list<const char*> fixtures) {
        std::string text;
        for (const char* f : fixtures) text += test::readFixture(std::string("trees/") + f) + "\n";
        return text;
    }

    // Every line that comes from a hwmon sensor shows sensors' value (to the
    // two or three decimals the snapshot prints).
    void expectValuesOfSensors(const std::map<std::string, Line>& lines, const test::SensorsOutput& out,
                               const std::map<std::string, std::pair<std::string, std::string>>& sources) {
        for (const auto& [key, source] : sources) {
            ASSERT_TRUE(lines.contains(key)) << key;
            const double expected = out.values.at(source.first).at(source.second);
            EXPECT_NEAR(number(lines.at(key).value), expected, 0.006) << key << " " << lines.at(key).value;
        }
    }
};

TEST_F(Snapshot, DesktopLinesAndValuesAreThoseOfSensors) {
    test::Testbed bed;
    bed.add(tree({"desktop-it8728.umockdev"}));
    const auto text = kelvane("--snapshot", "desktop.conf");
    const auto lines = parseSnapshot(text);
    ASSERT_FALSE(lines.empty()) << text;
    const auto out = test::runSensorsU(test::linuxFixture("configs/desktop.conf").string());

    EXPECT_EQ(lines.at("TC0T").type, "hwmon");
    EXPECT_EQ(lines.at("TC0T").name, "CPU Chip Temperature");
    EXPECT_EQ(lines.at("TC0T").value, "37 °C");
    EXPECT_EQ(lines.at("TC0T").raw, "37000");
    EXPECT_EQ(lines.at("V12R").name, "+12V");
    EXPECT_EQ(lines.at("V12R").value, "11.95 V");
    EXPECT_EQ(lines.at("V12R").raw, "2988");
    EXPECT_EQ(lines.at("TSYS").name, "System Temperature");
    EXPECT_EQ(lines.at("VAXG").name, "Vaxg IGD");
    EXPECT_EQ(lines.at("FAN0").type, "hwmon");
    EXPECT_EQ(lines.at("FAN0").name, "CPU-Fan");
    EXPECT_EQ(lines.at("FAN0").value, "2122 RPM");
    EXPECT_EQ(lines.at("FAN2").name, "System Fan 3");
    for (const auto& [key, line] : lines) EXPECT_NE(line.name, key);
    const std::string core = "coretemp-isa-0000", board = "it8728-isa-0a30", zone = "acpitz-virtual-0";
    expectValuesOfSensors(lines, out,
                          {{"TC0T", {core, "temp1_input"}}, {"TC0C", {core, "temp2_input"}}, {"TC1C", {core, "temp3_input"}},
                           {"TCPU", {board, "temp1_input"}}, {"TSYS", {board, "temp3_input"}},
                           {"VTT ", {board, "in0_input"}}, {"V33R", {board, "in1_input"}}, {"V12R", {board, "in2_input"}},
                           {"V50R", {board, "in3_input"}}, {"VAXG", {board, "in4_input"}}, {"VCOR", {board, "in5_input"}},
                           {"VIN6", {board, "in6_input"}}, {"VSB3", {board, "in7_input"}}, {"VBAT", {board, "in8_input"}},
                           {"FAN0", {board, "fan1_input"}}, {"FAN1", {board, "fan2_input"}}, {"FAN2", {board, "fan4_input"}},
                           {"THRM", {zone, "temp1_input"}}, {"TA0T", {zone, "temp2_input"}},
                           {"TC0p", {"pkg-temp-0-virtual-0", "temp1_input"}}});
    EXPECT_EQ(lines.size(), 20u);
}

TEST_F(Snapshot, LaptopBatteryAndDrivesShowWithTheirUnits) {
    test::Testbed bed;
    bed.add(tree({"laptop-amd.umockdev", "battery-charge.umockdev"}));
    const auto lines = parseSnapshot(kelvane("--snapshot", "empty.conf"));
    const auto out = test::runSensorsU(test::linuxFixture("configs/empty.conf").string());
    // 7.997 V and 1 mA are within 0.005 of a whole number, which is shown whole.
    EXPECT_EQ(lines.at("B0AV").value, "8 V");
    EXPECT_EQ(lines.at("B0AV").type, "power_supply");
    EXPECT_EQ(lines.at("B0AV").raw, "7997000");
    EXPECT_EQ(lines.at("B0AC").value, "0 A");
    EXPECT_EQ(lines.at("B0AP").value, "0.008 W");
    EXPECT_EQ(lines.at("B0RM").value, "4418 mAh");
    EXPECT_EQ(lines.at("B0DC").value, "8948 mAh");
    EXPECT_EQ(lines.at("CH0B").value, "1");
    EXPECT_EQ(lines.at("TN0P").name, "Composite");
    EXPECT_EQ(lines.at("TN0D").name, "Sensor 1");
    EXPECT_EQ(lines.at("TN02").name, "Sensor 2");
    EXPECT_EQ(lines.at("PG0C").value, "8.123 W");
    expectValuesOfSensors(lines, out,
                          {{"TC0T", {"k10temp-pci-00c3", "temp1_input"}}, {"Ts1C", {"k10temp-pci-00c3", "temp3_input"}},
                           {"TG0D", {"amdgpu-pci-0500", "temp1_input"}}, {"VG0C", {"amdgpu-pci-0500", "in0_input"}},
                           {"PG0C", {"amdgpu-pci-0500", "power1_average"}}, {"TN0P", {"nvme-pci-0300", "temp1_input"}},
                           {"TN02", {"nvme-pci-0300", "temp3_input"}}, {"TW0P", {"iwlwifi_1-virtual-0", "temp1_input"}},
                           {"THRM", {"acpitz-virtual-0", "temp1_input"}}});
}

TEST_F(Snapshot, MacKeysAndFansOfApplesmc) {
    test::Testbed bed;
    bed.add(tree({"mac-applesmc.umockdev"}));
    const auto lines = parseSnapshot(kelvane("--snapshot", "empty.conf"));
    EXPECT_EQ(lines.at("TC0D").type, "hwmon");
    EXPECT_EQ(lines.at("TC0D").value, "45.25 °C");
    EXPECT_EQ(lines.at("TC0D").raw, "45250");
    EXPECT_EQ(lines.at("F0Ac").value, "2000 RPM");
    EXPECT_EQ(lines.at("F1Ac").value, "1998 RPM");
    EXPECT_EQ(lines.at("F0ID").value, "Left side");
    EXPECT_EQ(lines.at("Ts0C").value, "48 °C");
    EXPECT_EQ(lines.at("TA1P").value, "-1.5 °C");
}

TEST_F(Snapshot, SameLinesWhateverTheHwmonNumbers) {
    const auto text = tree({"laptop-amd.umockdev", "battery-energy.umockdev"});
    std::string renumbered = text;
    for (int n = 0; n <= 6; ++n)
        renumbered = std::regex_replace(renumbered, std::regex("hwmon" + std::to_string(n) + "\\b"),
                                        "hwmonX" + std::to_string(20 - n));
    renumbered = std::regex_replace(renumbered, std::regex("hwmonX"), "hwmon");

    std::vector<std::string> first, second;
    {
        test::Testbed bed;
        bed.add(text);
        parseSnapshot(kelvane("--snapshot", "empty.conf"), &first);
    }
    {
        test::Testbed bed;
        bed.add(renumbered);
        parseSnapshot(kelvane("--snapshot", "empty.conf"), &second);
    }
    EXPECT_GT(first.size(), 15u);
    EXPECT_EQ(second, first);
}

TEST_F(Snapshot, MalformedTextIsRepairedAsQtRepairsIt) {
    // A driver label with a byte order mark in front and a byte that is no UTF-8: the program
    // has Qt's module repair it, as the tray's copy would (U+FFFD; a leading mark goes).
    std::string text = tree({"desktop-it8728.umockdev"});
    text = std::regex_replace(text, std::regex("A: temp1_label=Package id 0\\\\n"), "H: temp1_label=EFBBBF4142FF430A");
    test::Testbed bed;
    bed.add(text);
    const auto lines = parseSnapshot(kelvane("--snapshot", "empty.conf"));
    ASSERT_TRUE(lines.contains("TC0T"));
    EXPECT_EQ(lines.at("TC0T").name, "\xEF\xBB\xBF" "AB\xEF\xBF\xBD" "C");
    const auto json = kelvane("--snapshot --format json", "empty.conf");
    EXPECT_NE(json.find("\"name\":\"AB\xEF\xBF\xBD" "C\""), std::string::npos) << json;
}

TEST_F(Snapshot, WhatNeedsQtComesFromItsModuleAndReadsTheSame) {
    // The program loads no Qt: whether a Czech locale collates keys its own way is Qt's to say,
    // so kelvane-cli.so is opened for it; German orders plain keys as the C locale does, and
    // needs no Qt. The lines are those of the C locale in both.
    test::Testbed bed;
    bed.add(tree({"desktop-it8728.umockdev"}));
    const std::string command = "KELVANE_SENSORS_CONFIG='" + test::linuxFixture("configs/desktop.conf").string() +
                                "' '" KELVANE_EXECUTABLE "' --snapshot";
    std::vector<std::string> c, german, czech;
    parseSnapshot(test::runCommand("LC_ALL=C " + command), &c);
    parseSnapshot(test::runCommand("LC_ALL=de_DE.UTF-8 " + command), &german);
    parseSnapshot(test::runCommand("LC_ALL=cs_CZ.UTF-8 " + command), &czech);
    EXPECT_GT(c.size(), 15u);
    EXPECT_EQ(german, c);
    EXPECT_EQ(czech, c);
    const auto loads = [&](const char* locale) {
        return test::runCommand(std::string("(LD_DEBUG=files LC_ALL=") + locale + " " + command + " 2>&1 >/dev/null)");
    };
    if (loads("C").find("libsensors") != std::string::npos) {  // the loader traces its loads
        EXPECT_NE(loads("cs_CZ.UTF-8").find("kelvane-cli.so"), std::string::npos);
        for (const char* locale : {"C", "de_DE.UTF-8"}) {
            const std::string traced = loads(locale);
            EXPECT_EQ(traced.find("kelvane-cli.so"), std::string::npos) << locale;
            EXPECT_EQ(traced.find("libQt6Core"), std::string::npos) << locale;
        }
    }
}

TEST_F(Snapshot, AHungReadIsGivenUpAndTheSnapshotStillComes) {
    test::Testbed bed;
    bed.add(tree({"battery-energy.umockdev"}));
    const auto before = parseSnapshot(kelvane("--snapshot", "empty.conf"));
    ASSERT_TRUE(before.contains("B0AC")) << "the battery's current follows its status";
    // The status, read by the pass only, stops answering: a FIFO with a writer that never
    // writes, so that the read blocks and the open does not (umockdev holds one lock over
    // every call that takes a path, which a blocked open would keep from every thread).
    const std::string status = bed.root() + "/sys/devices/LNXSYSTM:00/LNXSYBUS:00/PNP0C0A:00/power_supply/BAT0/status";
    ASSERT_TRUE(std::filesystem::remove(status));
    ASSERT_EQ(::mkfifo(status.c_str(), 0644), 0);
    const int writer = ::open(status.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const auto after = parseSnapshot(kelvane("--snapshot", "empty.conf"));
    ::close(writer);
    std::filesystem::remove(status);
    std::ofstream(status) << "Discharging\n";
    // Given up at the deadline, the pass runs again without the status: every reading
    // still comes, the current unsigned.
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [key, line] : before) {
        ASSERT_TRUE(after.contains(key)) << key;
        EXPECT_EQ(after.at(key).name, line.name) << key;
    }
}

}  // namespace
}  // namespace kelvane
