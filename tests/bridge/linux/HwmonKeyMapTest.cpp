// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "bridge/linux/HwmonKeyMap.h"
#include "catalogue/SMCKeyDatabase.h"

namespace kelvane {
namespace {

using C = HwmonChipClass;
using K = HwmonKind;

// The choice of one sensor, alone in its assignment.
HwmonKeyChoice choiceOf(const HwmonKeyRequest& request) {
    HwmonKeyLists lists;
    return hwmonKeyChoice(request, lists);
}

std::string firstKey(C cls, K kind, std::string label, std::string driver = {}, int number = 1, int ordinal = 0) {
    const auto choice = choiceOf({cls, ordinal, kind, number, std::move(label), std::move(driver)});
    const auto keys = assignHwmonKeys({choice}, {});
    return keys.front().value_or("");
}

TEST(HwmonKeyMap, ClassifiesChipsByNameAndPowerSupplyPath) {
    const std::pair<std::pair<const char*, const char*>, C> cases[] = {
        {{"coretemp", "/sys/devices/platform/coretemp.0"}, C::cpu},
        {{"k10temp", "/sys/devices/pci0000:00/0000:00:18.3"}, C::cpu},
        {{"zenpower", ""}, C::cpu},
        {{"x86_pkg_temp", ""}, C::cpuPackage},
        {{"pkg-temp-0", ""}, C::cpuPackage},
        {{"amdgpu", ""}, C::gpu},
        {{"nouveau", ""}, C::gpu},
        {{"nvme", ""}, C::nvme},
        {{"drivetemp", ""}, C::sata},
        {{"jc42", ""}, C::dimm},
        {{"pch_cannonlake", ""}, C::pch},
        {{"iwlwifi_1", ""}, C::wifi},
        {{"acpitz", ""}, C::thermalZone},
        {{"applesmc", ""}, C::applesmc},
        {{"BAT0", "/sys/devices/LNXSYSTM:00/LNXSYBUS:00/PNP0C0A:00/power_supply/BAT0"}, C::powerSupply},
        {{"nct6798", ""}, C::board},
        {{"thinkpad", ""}, C::board},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(classifyHwmonChip(input.first, input.second), expected) << input.first;
}

TEST(HwmonKeyMap, NamesSensorsByDriverAndLabel) {
    struct Case {
        C cls;
        K kind;
        const char* label;
        const char* driver;
        int number;
        int ordinal;
        const char* key;
    };
    const Case cases[] = {
        {C::cpu, K::temperature, "Package id 0", "", 1, 0, "TC0T"},
        {C::cpu, K::temperature, "Package id 1", "", 1, 1, "TC1T"},
        {C::cpu, K::temperature, "Core 11", "", 13, 0, "TCBC"},
        // A sensors.conf label does not hide what the driver called the sensor.
        {C::cpu, K::temperature, "CPU Core 1 Temperature", "Core 0", 2, 0, "TC0C"},
        {C::cpu, K::temperature, "Core 16", "", 18, 0, "Ts0C"},
        {C::cpu, K::temperature, "Tctl", "", 1, 0, "TC0T"},
        {C::cpu, K::temperature, "Tdie", "", 2, 0, "TC0D"},
        {C::cpu, K::temperature, "Tccd3", "", 5, 0, "Ts3C"},
        {C::cpu, K::voltage, "SVI2_Core", "", 1, 0, "VCOR"},
        {C::cpuPackage, K::temperature, "temp1", "", 1, 0, "TC0p"},
        {C::gpu, K::temperature, "edge", "", 1, 0, "TG0D"},
        {C::gpu, K::temperature, "junction", "", 2, 1, "TG1C"},
        {C::gpu, K::temperature, "mem", "", 3, 0, "TG0M"},
        {C::gpu, K::temperature, "temp1", "", 1, 0, "TG0D"},
        {C::gpu, K::power, "PPT", "", 1, 0, "PG0C"},
        {C::gpu, K::voltage, "vddgfx", "", 0, 0, "VG0C"},
        {C::gpu, K::voltage, "vddnb", "", 1, 0, "VIN0"},
        {C::nvme, K::temperature, "Composite", "", 1, 0, "TN0P"},
        {C::nvme, K::temperature, "Sensor 1", "", 2, 1, "TN1D"},
        {C::nvme, K::temperature, "Sensor 2", "", 3, 0, "TN02"},
        {C::sata, K::temperature, "temp1", "", 1, 2, "TS2P"},
        {C::dimm, K::temperature, "temp1", "", 1, 0, "TM1P"},
        {C::pch, K::temperature, "temp1", "", 1, 0, "TPCH"},
        {C::wifi, K::temperature, "temp1", "", 1, 0, "TW0P"},
        {C::thermalZone, K::temperature, "temp1", "", 1, 0, "THRM"},
        {C::board, K::temperature, "CPU Chip Temperature", "", 1, 0, "TCPU"},
        {C::board, K::temperature, "SYSTIN", "", 1, 0, "TSYS"},
        {C::board, K::temperature, "PCH_CHIP_TEMP", "", 7, 0, "TPCH"},
        {C::board, K::temperature, "AUXTIN0", "", 3, 0, "TAUX"},
        {C::board, K::temperature, "temp3", "", 3, 0, "TA0T"},
        {C::board, K::voltage, "CPU Vcore", "", 0, 0, "VCOR"},
        {C::board, K::voltage, "+12V", "", 2, 0, "V12R"},
        {C::board, K::voltage, "+5V", "", 3, 0, "V50R"},
        {C::board, K::voltage, "+3.3V", "", 1, 0, "V33R"},
        {C::board, K::voltage, "3.3 VSB", "", 7, 0, "VSB3"},
        {C::board, K::voltage, "5VSB", "", 4, 0, "VIN4"},
        {C::board, K::voltage, "+1.5V", "", 4, 0, "VIN4"},
        {C::board, K::voltage, "Vbat", "", 8, 0, "VBAT"},
        {C::board, K::voltage, "Vtt", "", 0, 0, "VTT "},
        {C::board, K::voltage, "Vaxg IGD", "", 4, 0, "VAXG"},
        {C::board, K::voltage, "Dram Voltage", "", 6, 0, "VIN6"},
        {C::board, K::current, "curr1", "", 1, 0, "IX00"},
        {C::board, K::power, "power1", "", 1, 0, "PCX0"},
        {C::applesmc, K::temperature, "TC0P", "TC0P", 5, 0, "TC0P"},
        {C::applesmc, K::temperature, "CPU", "Th0H", 7, 0, "Th0H"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(firstKey(c.cls, c.kind, c.label, c.driver, c.number, c.ordinal), c.key) << c.label;

    // Fans are numbered by the source, power supplies come from power_supply.
    EXPECT_TRUE(choiceOf({C::board, 0, K::fan, 1, "fan1", ""}).type.empty());
    EXPECT_TRUE(choiceOf({C::powerSupply, 0, K::voltage, 0, "in0", ""}).type.empty());
}

TEST(HwmonKeyMap, EveryKeyItCanGiveIsNamedByTheCatalogueInItsUnit) {
    const char* labels[] = {
        "temp1",       "Package id 0", "Core 3",    "Core 40",  "Tctl",        "Tdie",     "Tccd2",       "edge",
        "junction",    "mem",          "Composite", "Sensor 1", "Sensor 5",    "CPU",      "SYSTIN",      "+12V",
        "+5V",         "+3.3V",        "3VSB",      "Vbat",     "Vtt",         "Vaxg",     "VCCIO",       "VCCSA",
        "PLL",         "VCC",          "in7",       "vddgfx",   "SVI2_Core",   "SVI2_SoC", "SVI2_C_Core", "SVI2_C_SoC",
        "SVI2_P_Core", "PPT",          "curr1",     "TC0P",     "Motherboard", "Ambient",  "DIMM",        "Wifi",
        "VRM",         "MOS",          "PCH"};
    const std::pair<K, const char*> units[] = {
        {K::temperature, "°C"}, {K::voltage, "V"}, {K::current, "A"}, {K::power, "W"}};
    const C classes[] = {C::applesmc, C::cpu, C::cpuPackage, C::gpu,         C::nvme, C::sata,
                         C::dimm,     C::pch, C::wifi,       C::thermalZone, C::board};
    std::map<std::string, std::string> keys;  // key -> the unit of the sensor that may get it
    auto note = [&](const std::string& key, const std::string& unit, const char* label) {
        const auto [it, added] = keys.emplace(key, unit);
        EXPECT_EQ(it->second, unit) << key << " is offered for two kinds of sensor, last from " << label;
    };
    for (const auto cls : classes) {
        for (const auto& [kind, unit] : units) {
            for (int ordinal : {0, 1, 15}) {
                bool fallbackSeen = false;
                for (const char* label : labels) {
                    const auto choice = choiceOf({cls, ordinal, kind, 9, label, label});
                    if (choice.type.empty()) continue;
                    EXPECT_FALSE(choice.fallback.empty()) << label;
                    // applesmc's own keys are the machine's, named or not.
                    if (cls != C::applesmc)
                        for (const auto& k : choice.preferred) note(k, unit, label);
                    if (fallbackSeen) continue;  // the same for every label
                    fallbackSeen = true;
                    for (const auto& k : choice.fallback) note(k, unit, label);
                }
            }
        }
    }
    for (const auto& [key, unit] : keys) {
        const auto definition = SMCKeyDatabase::hwMonitorDefinition(key);
        ASSERT_TRUE(definition) << key;
        EXPECT_EQ(definition->unit, unit) << key;
    }
}

TEST(HwmonKeyMap, TwoSensorsNeverShareAKeyAndFallbacksYieldToNamedKeys) {
    // Fourteen cores numbered as a hybrid CPU numbers them, plus a second socket.
    HwmonKeyLists lists;
    std::vector<HwmonKeyChoice> choices;
    for (int id : {0, 4, 8, 12, 16, 20, 24, 25, 26, 27, 28, 29, 30, 31})
        choices.push_back(hwmonKeyChoice({C::cpu, 0, K::temperature, id + 2, "Core " + std::to_string(id), ""}, lists));
    for (int id : {0, 1})
        choices.push_back(hwmonKeyChoice({C::cpu, 1, K::temperature, id + 2, "Core " + std::to_string(id), ""}, lists));
    // A board temperature without a label, then one named after the chipset.
    choices.push_back(hwmonKeyChoice({C::board, 0, K::temperature, 1, "temp1", ""}, lists));
    choices.push_back(hwmonKeyChoice({C::board, 1, K::temperature, 1, "PCH", ""}, lists));
    // Two chips with a +12V rail.
    choices.push_back(hwmonKeyChoice({C::board, 0, K::voltage, 2, "+12V", ""}, lists));
    choices.push_back(hwmonKeyChoice({C::board, 1, K::voltage, 2, "+12V", ""}, lists));

    const auto keys = assignHwmonKeys(choices, {"TA0T"});
    std::set<std::string> unique;
    for (const auto& k : keys) {
        ASSERT_TRUE(k);
        EXPECT_TRUE(unique.insert(*k).second) << *k;
    }
    EXPECT_EQ(keys[0], "TC0C");
    EXPECT_EQ(keys[3], "TCCC");
    EXPECT_EQ(keys[4], "Ts0C");  // Core 16
    EXPECT_EQ(keys[13], "Ts9C");
    EXPECT_EQ(keys[14], "TsAC");  // socket 1, Core 0: TC0C is socket 0's
    EXPECT_EQ(keys[15], "TC1C");
    EXPECT_EQ(keys[16], "TA1T");  // TA0T was taken
    EXPECT_EQ(keys[17], "TPCH");
    EXPECT_EQ(keys[18], "V12R");
    EXPECT_EQ(keys[19], "VIN2");
}

}  // namespace
}  // namespace kelvane
