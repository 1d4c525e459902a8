// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <set>
#include <sstream>

#include "LinuxTestSupport.h"

namespace kelvane {
namespace {

// Runs the kelvane program over recorded device trees and checks the text it prints. A test loads
// fixtures into a Testbed, kelvane() runs the executable there with a chosen sensors
// configuration, and parseSnapshot turns the output into a map of lines by key. Values are
// compared with fixed figures and with what `sensors -u` reports for the same tree and
// configuration. Both commands have to run while the Testbed is alive, as it provides the devices
// they see.
struct Line {
    std::string type, name, value, raw;
};

// The reading lines of a snapshot by key; the header is checked and dropped.
std::map<std::string, Line> parseSnapshot(const std::string& text, std::vector<std::string>* rawLines = nullptr) {
    // A key that is printed twice keeps its later line, so the size of the map counts distinct
    // keys.
    std::map<std::string, Line> lines;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (n == 1) {
            EXPECT_EQ(line, "Kelvane snapshot");
        }
        // The first four lines are the header, and of those just the first has its text checked.
        if (n <= 4) continue;
        // Collected before the line is split, so a caller can compare the output as printed,
        // including its order.
        if (rawLines) rawLines->push_back(line);
        std::vector<std::string> fields;
        std::string field;
        std::istringstream f(line);
        while (std::getline(f, field, '\t')) fields.push_back(field);
        // A reading line is key, type, name, value and raw, separated by tabs. One with another
        // number of fields fails the test but is skipped, so the indexing below stays in range.
        EXPECT_EQ(fields.size(), 5u) << line;
        if (fields.size() != 5) continue;
        // The raw field begins with four characters of prefix, which are cut off here. A field
        // shorter than that would make substr throw.
        lines[fields[0]] = {fields[1], fields[2], fields[3], fields[4].substr(4)};
    }
    return lines;
}

// std::stod stops at the first character that is no part of the number, so "11.95 V" gives 11.95.
// Text without a leading number makes it throw.
double number(const std::string& displayValue) { return std::stod(displayValue); }

class Snapshot : public ::testing::Test {
protected:
    // Sets the configuration through the environment and asks Qt for its offscreen platform, so no
    // display is needed. The arguments are passed to the shell unquoted, so one string can carry
    // several, as in "--snapshot --format json".
    std::string kelvane(const std::string& arguments, const std::string& config) {
        return test::runCommand("QT_QPA_PLATFORM=offscreen KELVANE_SENSORS_CONFIG='" +
                                test::linuxFixture("configs/" + config).string() + "' '" KELVANE_EXECUTABLE "' " +
                                arguments);
    }
    // Joins fixtures into one tree. The newline after each keeps the last record of one from
    // running into the first of the next.
    std::string tree(std::initializer_list<const char*> fixtures) {
        std::string text;
        for (const char* f : fixtures) text += test::readFixture(std::string("trees/") + f) + "\n";
        return text;
    }

    // Every line that comes from a hwmon sensor shows sensors' value (to the
    // two or three decimals the snapshot prints).
    void expectValuesOfSensors(const std::map<std::string, Line>& lines, const test::SensorsOutput& out,
                               const std::map<std::string, std::pair<std::string, std::string>>& sources) {
        // Each entry leads from a snapshot key to the chip and the value name under which sensors
        // reports the same thing.
        for (const auto& [key, source] : sources) {
            ASSERT_TRUE(lines.contains(key)) << key;
            const double expected = out.values.at(source.first).at(source.second);
            // Rounding to two decimals moves a value by up to 0.005, and the small rest allows for
            // floating-point error.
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
    // Uses the same configuration as the snapshot above, because labels and computed values both
    // depend on it.
    const auto out = test::runSensorsU(test::linuxFixture("configs/desktop.conf").string());

    EXPECT_EQ(lines.at("coretemp-isa-0000/temp1").type, "hwmon");
    EXPECT_EQ(lines.at("coretemp-isa-0000/temp1").name, "CPU Chip Temperature");
    EXPECT_EQ(lines.at("coretemp-isa-0000/temp1").value, "37 °C");
    EXPECT_EQ(lines.at("coretemp-isa-0000/temp1").raw, "37000");
    EXPECT_EQ(lines.at("it8728-isa-0a30/in2").name, "+12V");
    EXPECT_EQ(lines.at("it8728-isa-0a30/in2").value, "11.95 V");
    // The raw figure stays 2988 while the value is 11.95 V, about four times as much, so raw is
    // the number from before the configuration's computation.
    EXPECT_EQ(lines.at("it8728-isa-0a30/in2").raw, "2988");
    EXPECT_EQ(lines.at("it8728-isa-0a30/temp3").name, "System Temperature");
    EXPECT_EQ(lines.at("it8728-isa-0a30/in4").name, "Vaxg IGD");
    EXPECT_EQ(lines.at("it8728-isa-0a30/fan1").type, "hwmon");
    EXPECT_EQ(lines.at("it8728-isa-0a30/fan1").name, "CPU-Fan");
    EXPECT_EQ(lines.at("it8728-isa-0a30/fan1").value, "2122 RPM");
    EXPECT_EQ(lines.at("it8728-isa-0a30/fan4").name, "System Fan 3");
    // A name equal to its key would mean that a reading came through without a readable name.
    for (const auto& [key, line] : lines) EXPECT_NE(line.name, key);
    const std::string core = "coretemp-isa-0000", board = "it8728-isa-0a30", zone = "acpitz-virtual-0";
    expectValuesOfSensors(lines, out,
                          {{"coretemp-isa-0000/temp1", {core, "temp1_input"}},
                           {"coretemp-isa-0000/temp2", {core, "temp2_input"}},
                           {"coretemp-isa-0000/temp3", {core, "temp3_input"}},
                           {"it8728-isa-0a30/temp1", {board, "temp1_input"}},
                           {"it8728-isa-0a30/temp3", {board, "temp3_input"}},
                           {"it8728-isa-0a30/in0", {board, "in0_input"}},
                           {"it8728-isa-0a30/in1", {board, "in1_input"}},
                           {"it8728-isa-0a30/in2", {board, "in2_input"}},
                           {"it8728-isa-0a30/in3", {board, "in3_input"}},
                           {"it8728-isa-0a30/in4", {board, "in4_input"}},
                           {"it8728-isa-0a30/in5", {board, "in5_input"}},
                           {"it8728-isa-0a30/in6", {board, "in6_input"}},
                           {"it8728-isa-0a30/in7", {board, "in7_input"}},
                           {"it8728-isa-0a30/in8", {board, "in8_input"}},
                           {"it8728-isa-0a30/fan1", {board, "fan1_input"}},
                           {"it8728-isa-0a30/fan2", {board, "fan2_input"}},
                           {"it8728-isa-0a30/fan4", {board, "fan4_input"}},
                           {"acpitz-virtual-0/temp1", {zone, "temp1_input"}},
                           {"acpitz-virtual-0/temp2", {zone, "temp2_input"}},
                           {"pkg-temp-0-virtual-0/temp1", {"pkg-temp-0-virtual-0", "temp1_input"}}});
    // The table above has twenty entries with different keys and each was found, so this count
    // means that no other line was printed.
    EXPECT_EQ(lines.size(), 20u);
}

TEST_F(Snapshot, LaptopBatteryAndDrivesShowWithTheirUnits) {
    test::Testbed bed;
    // The battery comes from a fixture of its own, so the same laptop tree can be combined with a
    // charge battery here and an energy battery elsewhere.
    bed.add(tree({"laptop-amd.umockdev", "battery-charge.umockdev"}));
    const auto lines = parseSnapshot(kelvane("--snapshot", "empty.conf"));
    const auto out = test::runSensorsU(test::linuxFixture("configs/empty.conf").string());
    // 7.997 V and 1 mA are within 0.005 of a whole number, which is shown whole.
    EXPECT_EQ(lines.at("power_supply/BAT0/voltage_now").value, "8 V");
    EXPECT_EQ(lines.at("power_supply/BAT0/voltage_now").type, "power_supply");
    EXPECT_EQ(lines.at("power_supply/BAT0/voltage_now").raw, "7997000");
    EXPECT_EQ(lines.at("power_supply/BAT0/current_now").value, "0 A");
    // 7.997 V times 1 mA is 0.007997 W, printed as 0.008. That is more than 0.005 away from zero,
    // so unlike the current it is not shown as a whole number.
    EXPECT_EQ(lines.at("power_supply/BAT0/power_now").value, "0.008 W");
    EXPECT_EQ(lines.at("power_supply/BAT0/charge_now").value, "4418 mAh");
    EXPECT_EQ(lines.at("power_supply/BAT0/charge_full_design").value, "8948 mAh");
    EXPECT_EQ(lines.at("power_supply/AC/online").value, "1");
    EXPECT_EQ(lines.at("nvme-pci-0300/temp1").name, "Composite");
    // The name comes from the driver's label and not from the number in the key, which is why
    // temp2 is called Sensor 1.
    EXPECT_EQ(lines.at("nvme-pci-0300/temp2").name, "Sensor 1");
    EXPECT_EQ(lines.at("nvme-pci-0300/temp3").name, "Sensor 2");
    EXPECT_EQ(lines.at("amdgpu-pci-0500/power1").value, "8.123 W");
    // For power1 sensors reports an average and no input, so the value name differs from the
    // pattern of the others.
    expectValuesOfSensors(lines, out,
                          {{"k10temp-pci-00c3/temp1", {"k10temp-pci-00c3", "temp1_input"}},
                           {"k10temp-pci-00c3/temp3", {"k10temp-pci-00c3", "temp3_input"}},
                           {"amdgpu-pci-0500/temp1", {"amdgpu-pci-0500", "temp1_input"}},
                           {"amdgpu-pci-0500/in0", {"amdgpu-pci-0500", "in0_input"}},
                           {"amdgpu-pci-0500/power1", {"amdgpu-pci-0500", "power1_average"}},
                           {"nvme-pci-0300/temp1", {"nvme-pci-0300", "temp1_input"}},
                           {"nvme-pci-0300/temp3", {"nvme-pci-0300", "temp3_input"}},
                           {"iwlwifi_1-virtual-0/temp1", {"iwlwifi_1-virtual-0", "temp1_input"}},
                           {"acpitz-virtual-0/temp1", {"acpitz-virtual-0", "temp1_input"}}});
}

TEST_F(Snapshot, MacKeysAndFansOfApplesmc) {
    test::Testbed bed;
    bed.add(tree({"mac-applesmc.umockdev"}));
    const auto lines = parseSnapshot(kelvane("--snapshot", "empty.conf"));
    EXPECT_EQ(lines.at("applesmc-isa-0300/temp4").type, "hwmon");
    // 45250 thousandths of a degree keep both decimals, while a whole value such as 48 further
    // down is shown without any.
    EXPECT_EQ(lines.at("applesmc-isa-0300/temp4").value, "45.25 °C");
    EXPECT_EQ(lines.at("applesmc-isa-0300/temp4").raw, "45250");
    EXPECT_EQ(lines.at("applesmc-isa-0300/fan1").value, "2000 RPM");
    EXPECT_EQ(lines.at("applesmc-isa-0300/fan2").value, "1998 RPM");
    EXPECT_EQ(lines.at("applesmc-isa-0300/fan1").name, "Left side");
    EXPECT_EQ(lines.at("coretemp-isa-0000/temp2").value, "48 °C");
    // A temperature below zero has to keep its sign and its fraction.
    EXPECT_EQ(lines.at("applesmc-isa-0300/temp8").value, "-1.5 °C");
}

TEST_F(Snapshot, SameLinesWhateverTheHwmonNumbers) {
    const auto text = tree({"laptop-amd.umockdev", "battery-energy.umockdev"});
    std::string renumbered = text;
    // Turns hwmon0 to hwmon6 into hwmon20 down to hwmon14, which also reverses their order. The X
    // marks numbers already replaced so that a later round cannot match them, and the word
    // boundary keeps hwmon1 from matching the start of a longer number.
    for (int n = 0; n <= 6; ++n)
        renumbered = std::regex_replace(renumbered, std::regex("hwmon" + std::to_string(n) + "\\b"),
                                        "hwmonX" + std::to_string(20 - n));
    renumbered = std::regex_replace(renumbered, std::regex("hwmonX"), "hwmon");

    std::vector<std::string> first, second;
    {
        // Each run has a testbed of its own, gone before the next begins, so the two numberings do
        // not mix.
        test::Testbed bed;
        bed.add(text);
        parseSnapshot(kelvane("--snapshot", "empty.conf"), &first);
    }
    {
        test::Testbed bed;
        bed.add(renumbered);
        parseSnapshot(kelvane("--snapshot", "empty.conf"), &second);
    }
    // Two empty outputs would also be equal, so this makes sure there is something to compare.
    EXPECT_GT(first.size(), 15u);
    // Whole lines in printed order are compared, so neither the text nor the sorting may depend on
    // the hwmon numbers.
    EXPECT_EQ(second, first);
}

TEST_F(Snapshot, MalformedTextIsRepairedAsQtRepairsIt) {
    // A driver label with a byte order mark in front and a byte that is no UTF-8: the program
    // has Qt's module repair it, as the tray's copy would (U+FFFD; a leading mark goes).
    std::string text = tree({"desktop-it8728.umockdev"});
    // Changes the record from a text attribute to one in hexadecimal, the form in which umockdev
    // can carry arbitrary bytes: EF BB BF is the mark, 41 42 is AB, FF is the invalid byte, 43 is
    // C and 0A the newline. The four backslashes end up matching one backslash in the fixture's
    // text.
    text = std::regex_replace(text, std::regex("A: temp1_label=Package id 0\\\\n"), "H: temp1_label=EFBBBF4142FF430A");
    test::Testbed bed;
    bed.add(text);
    const auto lines = parseSnapshot(kelvane("--snapshot", "empty.conf"));
    ASSERT_TRUE(lines.contains("coretemp-isa-0000/temp1"));
    // In the plain lines the mark is kept, and the invalid byte becomes EF BF BD, which is U+FFFD.
    // The literals are split because a hex escape takes in the hex digits that follow it, and A, B
    // and C are such digits.
    EXPECT_EQ(lines.at("coretemp-isa-0000/temp1").name,
              "\xEF\xBB\xBF"
              "AB\xEF\xBF\xBD"
              "C");
    const auto json = kelvane("--snapshot --format json", "empty.conf");
    // In JSON the name starts with AB directly after the quote, so here the mark is gone.
    EXPECT_NE(json.find("\"name\":\"AB\xEF\xBF\xBD"
                        "C\""),
              std::string::npos)
        << json;
}

TEST_F(Snapshot, WhatNeedsQtComesFromItsModuleAndReadsTheSame) {
    // The program loads no Qt: whether a Czech locale collates keys its own way is Qt's to say,
    // so kelvane-cli.so is opened for it; German orders plain keys as the C locale does, and
    // needs no Qt. The lines are those of the C locale in both.
    test::Testbed bed;
    bed.add(tree({"desktop-it8728.umockdev"}));
    // Built without the helper kelvane(), since the locale has to be put in front of the command
    // and differs between runs.
    const std::string command = "KELVANE_SENSORS_CONFIG='" + test::linuxFixture("configs/desktop.conf").string() +
                                "' '" KELVANE_EXECUTABLE "' --snapshot";
    std::vector<std::string> c, german, czech;
    parseSnapshot(test::runCommand("LC_ALL=C " + command), &c);
    parseSnapshot(test::runCommand("LC_ALL=de_DE.UTF-8 " + command), &german);
    parseSnapshot(test::runCommand("LC_ALL=cs_CZ.UTF-8 " + command), &czech);
    // Keeps the two comparisons below from passing on empty output.
    EXPECT_GT(c.size(), 15u);
    EXPECT_EQ(german, c);
    EXPECT_EQ(czech, c);
    // Returns the loader's trace for one run. LD_DEBUG writes to standard error, and the order of
    // the redirections matters: standard error is first joined to the captured output, and only
    // then is the program's own output thrown away.
    const auto loads = [&](const char* locale) {
        return test::runCommand(std::string("(LD_DEBUG=files LC_ALL=") + locale + " " + command + " 2>&1 >/dev/null)");
    };
    // The checks below include that a name is absent from the trace, which proves nothing if there
    // is no trace. Finding libsensors, which the program loads in the C locale, shows that tracing
    // works.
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
    // A run with a normal status file gives the lines that the run with the hanging one is
    // measured against.
    const auto before = parseSnapshot(kelvane("--snapshot", "empty.conf"));
    ASSERT_TRUE(before.contains("power_supply/BAT0/current_now")) << "the battery's current follows its status";
    // The status, read by the pass only, stops answering: a FIFO with a writer that never
    // writes, so that the read blocks and the open does not (umockdev holds one lock over
    // every call that takes a path, which a blocked open would keep from every thread).
    const std::string status = bed.root() + "/sys/devices/LNXSYSTM:00/LNXSYBUS:00/PNP0C0A:00/power_supply/BAT0/status";
    // The regular file has to go first, because mkfifo fails on a path that exists.
    ASSERT_TRUE(std::filesystem::remove(status));
    ASSERT_EQ(::mkfifo(status.c_str(), 0644), 0);
    // On Linux, opening a FIFO for both reading and writing does not wait for another end. Holding
    // it open means that the program's open succeeds at once and its read waits for data that does
    // not come.
    const int writer = ::open(status.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const auto after = parseSnapshot(kelvane("--snapshot", "empty.conf"));
    ::close(writer);
    // Puts an ordinary status file back in place of the FIFO, so that nothing which reads the tree
    // afterwards can hang on it.
    std::filesystem::remove(status);
    std::ofstream(status) << "Discharging\n";
    // The status alone does not answer (and with it the time to empty): every other
    // reading still comes, the current unsigned.
    const std::set<std::string> gone{"power_supply/BAT0/status", "power_supply/BAT0/time_to_empty_now"};
    // With the counts fitting and each remaining key found below, just these two readings can be
    // missing.
    ASSERT_EQ(after.size() + gone.size(), before.size());
    for (const auto& [key, line] : before) {
        if (gone.contains(key)) continue;
        ASSERT_TRUE(after.contains(key)) << key;
        // Names are compared and values are not, because the current loses its sign when the
        // status is unknown.
        EXPECT_EQ(after.at(key).name, line.name) << key;
    }
}

}  // namespace
}  // namespace kelvane
