// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue/SMCKeyDatabase.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

namespace kelvane {
namespace {

namespace db = SMCKeyDatabase;

const std::string kC = "\u00B0C";

TEST(SMCKeyDatabaseTable, HoldsItsInvariants) {
    const auto& table = db::definitions();
    ASSERT_EQ(table.size(), 399u);
    EXPECT_EQ(table.front().key, "ACPW");
    EXPECT_EQ(table.back().key, "VTT ");

    const std::set<std::string> units = {kC, "RPM", "V", "A", "W", "mAh", ""};
    std::set<std::string> keys;
    for (const auto& row : table) {
        EXPECT_EQ(row.key.size(), 4u) << row.key;
        EXPECT_TRUE(keys.insert(row.key).second) << "duplicate " << row.key;
        EXPECT_TRUE(units.count(row.unit)) << row.key << " unit " << row.unit;
        EXPECT_NE(row.category, SMCCategory::sensors) << row.key;
        EXPECT_NE(row.category, SMCCategory::unknown) << row.key;
        EXPECT_FALSE(row.name.empty()) << row.key;
    }
    // Strictly ascending by unsigned character code.
    for (std::size_t i = 1; i < table.size(); ++i) {
        EXPECT_LT(table[i - 1].key, table[i].key) << "at " << i;
    }

    const auto keyList = db::allKeys();
    ASSERT_EQ(keyList.size(), table.size());
    ASSERT_EQ(db::byKey().size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(keyList[i], table[i].key);
        EXPECT_EQ(db::byKey().at(table[i].key), table[i]);
    }
}

TEST(SMCKeyDatabaseTable, SortsByCharacterCode) {
    const auto keys = db::allKeys();
    const auto pos = [&](std::string_view key) {
        const auto it = std::find(keys.begin(), keys.end(), key);
        EXPECT_NE(it, keys.end()) << key;
        return it - keys.begin();
    };
    EXPECT_EQ(pos("RBr ") + 1, pos("REV "));
    EXPECT_EQ(pos("REV ") + 1, pos("RVBF"));
    EXPECT_LT(pos("TC0T"), pos("TC0p"));
    EXPECT_LT(pos("VCC "), pos("VCFR"));

    // Every T key with a lower-case second letter comes after all T keys with an upper-case
    // letter or digit there.
    std::ptrdiff_t lastUpper = -1, firstLower = static_cast<std::ptrdiff_t>(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string& k = keys[i];
        if (k[0] != 'T') continue;
        const auto index = static_cast<std::ptrdiff_t>(i);
        if ((k[1] >= 'A' && k[1] <= 'Z') || (k[1] >= '0' && k[1] <= '9')) lastUpper = std::max(lastUpper, index);
        if (k[1] == 'e' || k[1] == 'h' || k[1] == 'p' || k[1] == 's') firstLower = std::min(firstLower, index);
    }
    EXPECT_LT(lastUpper, firstLower);
}

// Rows sampled from every generated family and every literal table.
TEST(SMCKeyDatabaseTable, ContainsTheCatalogueRows) {
    const SMCKeyDefinition rows[] = {
        // Generated families.
        {"TC0C", "Core 0", SMCCategory::cpu, kC},
        {"TC9C", "Core 9", SMCCategory::cpu, kC},
        {"TCAC", "Core 10", SMCCategory::cpu, kC},
        {"TCBC", "Core 11", SMCCategory::cpu, kC},
        {"TCFC", "Core 15", SMCCategory::cpu, kC},
        {"Tp0C", "CPU P-Core 0", SMCCategory::cpu, kC},
        {"Tp7C", "CPU P-Core 7", SMCCategory::cpu, kC},
        {"TpFC", "CPU P-Core 15", SMCCategory::cpu, kC},
        {"Te0C", "CPU E-Core 0", SMCCategory::cpu, kC},
        {"TeCC", "CPU E-Core 12", SMCCategory::cpu, kC},
        {"TeFC", "CPU E-Core 15", SMCCategory::cpu, kC},
        {"Ts0C", "CPU Sensor 0", SMCCategory::cpu, kC},
        {"Ts5C", "CPU Sensor 5", SMCCategory::cpu, kC},
        {"TsFC", "CPU Sensor 15", SMCCategory::cpu, kC},
        {"TM1P", "DIMM 1", SMCCategory::memory, kC},
        {"TM3P", "DIMM 3", SMCCategory::memory, kC},
        {"TMAP", "DIMM 10", SMCCategory::memory, kC},
        {"TMFP", "DIMM 15", SMCCategory::memory, kC},
        {"TG0D", "GPU 0 Die", SMCCategory::gpu, kC},
        {"TG0P", "GPU 0 Proximity", SMCCategory::gpu, kC},
        {"TG0H", "GPU 0 Heatsink", SMCCategory::gpu, kC},
        {"TG1C", "GPU 1 Core", SMCCategory::gpu, kC},
        {"TG1M", "GPU 1 Memory", SMCCategory::gpu, kC},
        {"F0Ac", "Fan 0", SMCCategory::fans, "RPM"},
        {"F9Ac", "Fan 9", SMCCategory::fans, "RPM"},
        {"F0Mn", "Fan 0 Minimum", SMCCategory::fans, "RPM"},
        {"F4Mn", "Fan 4 Minimum", SMCCategory::fans, "RPM"},
        {"F9Mx", "Fan 9 Maximum", SMCCategory::fans, "RPM"},
        {"F2Tg", "Fan 2 Target", SMCCategory::fans, "RPM"},
        {"F9Sf", "Fan 9 Safe", SMCCategory::fans, "RPM"},
        {"F0ID", "Fan 0 Name", SMCCategory::fans, ""},
        {"F9ID", "Fan 9 Name", SMCCategory::fans, ""},
        {"F0Md", "Fan 0 Mode", SMCCategory::fans, ""},
        {"F9Md", "Fan 9 Mode", SMCCategory::fans, ""},
        {"FAN0", "FAN0", SMCCategory::fans, "RPM"},
        {"FAN3", "FAN3", SMCCategory::fans, "RPM"},
        {"FAN7", "FAN7", SMCCategory::fans, "RPM"},
        {"FRD0", "Fan Raw Data 0", SMCCategory::fans, ""},
        {"FRD3", "Fan Raw Data 3", SMCCategory::fans, ""},
        {"VIN0", "Voltage 0", SMCCategory::voltages, "V"},
        {"VIN5", "Voltage 5", SMCCategory::voltages, "V"},
        {"VIN9", "Voltage 9", SMCCategory::voltages, "V"},
        {"B0AV", "Battery 0 Voltage", SMCCategory::battery, "V"},
        {"B1AV", "Battery 1 Voltage", SMCCategory::battery, "V"},
        {"B3AV", "Battery 3 Voltage", SMCCategory::battery, "V"},
        {"B0Am", "Battery 0 Current", SMCCategory::battery, "A"},
        {"B2AP", "Battery 2 Power", SMCCategory::battery, "W"},
        {"B0RM", "Battery 0 Remaining", SMCCategory::battery, "mAh"},
        {"B3FC", "Battery 3 Full Charge", SMCCategory::battery, "mAh"},
        {"B1DC", "Battery 1 Design Capacity", SMCCategory::battery, "mAh"},
        {"B0CT", "Battery 0 Cycles", SMCCategory::battery, ""},
        {"B2St", "Battery 2 Status", SMCCategory::battery, ""},
        {"B3TF", "Battery 3 Time", SMCCategory::battery, ""},
        // Literal tables: first, last and some in between.
        {"RBr ", "SMC Branch", SMCCategory::overview, ""},
        {"REV ", "SMC Revision", SMCCategory::overview, ""},
        {"RVBF", "SMC Build", SMCCategory::overview, ""},
        {"TC0D", "CPU 0 Diode", SMCCategory::cpu, kC},
        {"TC0E", "CPU 0 TCOE", SMCCategory::cpu, kC},
        {"TC0P", "CPU Proximity", SMCCategory::cpu, kC},
        {"TC0p", "CPU Package", SMCCategory::cpu, kC},
        {"TCBD", "CPU B Package Diode", SMCCategory::cpu, kC},
        {"TCGc", "CPU Graphics Core Raw", SMCCategory::cpu, kC},
        {"Th0H", "CPU Heatpipe", SMCCategory::cpu, kC},
        {"PCPG", "Package IGPU", SMCCategory::gpu, "W"},
        {"PG0C", "GPU 0 Package", SMCCategory::gpu, "W"},
        {"PG0R", "GPU 0 Rail", SMCCategory::gpu, "W"},
        {"TM0A", "Memory Ambient", SMCCategory::memory, kC},
        {"TM0P", "Memory Proximity", SMCCategory::memory, kC},
        {"TM0S", "Memory Slot", SMCCategory::memory, kC},
        {"FNum", "Fan Count", SMCCategory::fans, ""},
        {"ACPW", "AC Adapter Power", SMCCategory::battery, "W"},
        {"B0AC", "Battery 0 Actual Current", SMCCategory::battery, "A"},
        {"BBIN", "Battery Installed", SMCCategory::battery, ""},
        {"CH0B", "Charger Connected", SMCCategory::battery, ""},
        {"CHBI", "Battery Charge Current", SMCCategory::battery, "A"},
        {"IPBR", "PBus Battery Current", SMCCategory::battery, "A"},
        {"PC0C", "Package Total", SMCCategory::power, "W"},
        {"PCPC", "Package Core", SMCCategory::power, "W"},
        {"PCPT", "CPU Power", SMCCategory::power, "W"},
        {"PSTR", "CPU Package Energy", SMCCategory::power, "W"},
        {"V05R", "+5V", SMCCategory::voltages, "V"},
        {"VC0C", "Voltage", SMCCategory::voltages, "V"},
        {"VC1R", "CPU High-Side Voltage EMC1704", SMCCategory::voltages, "V"},
        {"VCC ", "VCC", SMCCategory::voltages, "V"},
        {"VCFR", "FIVR CPU Supply Voltage", SMCCategory::voltages, "V"},
        {"VIO ", "VCCIO", SMCCategory::voltages, "V"},
        {"VSA ", "VCCSA", SMCCategory::voltages, "V"},
        {"VTT ", "VTT", SMCCategory::voltages, "V"},
        {"I50R", "+5V Low-Side Current", SMCCategory::currents, "A"},
        {"ID2R", "Power Supply 12V Current", SMCCategory::currents, "A"},
        {"IG0C", "GPU 0 Current", SMCCategory::currents, "A"},
        {"IG0S", "GPU 0 VDDCI Low-Side Current", SMCCategory::currents, "A"},
        {"IM0C", "Memory Current", SMCCategory::currents, "A"},
        {"IR1R", "PCH/GPU/TBT 1.05V Current", SMCCategory::currents, "A"},
        {"Ic0R", "CPU CSReg Current", SMCCategory::currents, "A"},
        {"TH0P", "Drive Bay Proximity", SMCCategory::storage, kC},
        {"TN0D", "NVMe 0 Die", SMCCategory::storage, kC},
        {"TN1P", "NVMe 1 Proximity", SMCCategory::storage, kC},
        {"TS1P", "SATA 1 Proximity", SMCCategory::storage, kC},
        {"TA0P", "Ambient", SMCCategory::thermal, kC},
        {"TCHP", "PCH Proximity", SMCCategory::thermal, kC},
        {"TMB2", "Motherboard 2", SMCCategory::thermal, kC},
        {"TW0P", "Wi-Fi Proximity", SMCCategory::thermal, kC},
    };
    for (const auto& expected : rows) {
        const auto it = db::byKey().find(expected.key);
        ASSERT_NE(it, db::byKey().end()) << '"' << expected.key << '"';
        EXPECT_EQ(it->second, expected) << '"' << expected.key << "\" is \"" << it->second.name << '"';
    }
}

TEST(SMCKeyDatabaseTable, LeavesOutFiveCharacterAndForeignKeys) {
    for (const char* key : {"F10Ac", "TC10C", "Tp10C", "Te10C", "Ts10C", "TM10P", "FAN8", "FRD4", "B4AV", "TM0C",
                            "tc0p", "TC0P ", "TC0", ""}) {
        EXPECT_EQ(db::byKey().count(key), 0u) << '"' << key << '"';
    }
}

TEST(SMCKeyDatabaseTable, CountsPerCategory) {
    // Families and literal tables together.
    const std::pair<SMCCategory, std::size_t> expected[] = {
        {SMCCategory::overview, 3},    {SMCCategory::cpu, 64 + 15},         {SMCCategory::gpu, 10 + 3},
        {SMCCategory::memory, 15 + 3}, {SMCCategory::fans, 70 + 8 + 4 + 1}, {SMCCategory::battery, 36 + 18},
        {SMCCategory::power, 8},       {SMCCategory::voltages, 10 + 27},    {SMCCategory::currents, 72},
        {SMCCategory::storage, 9},     {SMCCategory::thermal, 23},
    };
    for (const auto& [category, count] : expected) {
        const auto n = std::count_if(db::definitions().begin(), db::definitions().end(),
                                     [&](const SMCKeyDefinition& d) { return d.category == category; });
        EXPECT_EQ(static_cast<std::size_t>(n), count) << rawValue(category);
    }
}

TEST(KeyNamingRules, StorageNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"TN2D", "NVMe 2 Die"},
        {"TN2P", "NVMe 2 Proximity"},
        {"TN2X", "NVMe 2 Proximity"},
        {"TS3P", "SATA 3 Proximity"},
        {"TH4Q", "Drive 4 Proximity"},
        {"tn0d", "tn0d"},
        {"TX1P", "TX1P"},
    };
    for (const auto& [key, name] : cases) EXPECT_EQ(db::storageName(key), name) << key;
}

TEST(KeyNamingRules, BatteryUnitsByEnding) {
    const std::pair<const char*, const char*> cases[] = {
        {"B5AV", "V"},   {"B5Am", "A"},   {"B5AC", "A"}, {"B5AP", "W"}, {"B5RM", "mAh"},
        {"B5FC", "mAh"}, {"B5DC", "mAh"}, {"B5CT", ""},  {"CH1V", ""},  {"B5av", ""},
    };
    for (const auto& [key, unit] : cases) EXPECT_EQ(db::batteryUnit(key), unit) << key;
}

TEST(KeyNamingRules, CoreNumbersAndFamilyNames) {
    const std::pair<char, int> digits[] = {{'0', 0},  {'9', 9},  {'A', 10}, {'B', 11}, {'F', 15},
                                           {'a', 10}, {'f', 15}, {'G', 0},  {'g', 0},  {' ', 0}};
    for (const auto& [c, n] : digits) EXPECT_EQ(db::coreNumber(c), n) << c;
    EXPECT_EQ(db::voltageName("VX1Z"), "VX1Z");
    EXPECT_EQ(db::currentName("IZ9Z"), "IZ9Z");
    EXPECT_EQ(db::thermalName("TA1P"), "TA1P");
    EXPECT_EQ(db::powerName("PC9Z"), "PC9Z");
    EXPECT_EQ(db::batteryName("B4AV"), "B4AV");
}

struct LookupCase {
    std::string key;
    std::optional<SMCKeyDefinition> expected;
};

SMCKeyDefinition def(std::string key, std::string name, SMCCategory category, std::string unit) {
    return {std::move(key), std::move(name), category, std::move(unit)};
}

TEST(HwMonitorDefinition, FollowsTheTableThenTheFamilyRules) {
    const auto none = std::nullopt;
    const LookupCase cases[] = {
        // From the table.
        {"TC0P", def("TC0P", "CPU Proximity", SMCCategory::cpu, kC)},
        {"TC0p", def("TC0p", "CPU Package", SMCCategory::cpu, kC)},
        {"TCBD", def("TCBD", "CPU B Package Diode", SMCCategory::cpu, kC)},
        {"TM3P", def("TM3P", "DIMM 3", SMCCategory::memory, kC)},
        {"F0Ac", def("F0Ac", "Fan 0", SMCCategory::fans, "RPM")},
        {"FNum", def("FNum", "Fan Count", SMCCategory::fans, "")},
        {"VTT ", def("VTT ", "VTT", SMCCategory::voltages, "V")},
        {"tc0p", none},
        {"tc1d", none},
        // CPU temperatures.
        {"TC5P", def("TC5P", "CPU Proximity", SMCCategory::cpu, kC)},
        {"TC1D", def("TC1D", "CPU 1 Diode", SMCCategory::cpu, kC)},
        {"TCCD", def("TCCD", "CPU 12 Diode", SMCCategory::cpu, kC)},
        {"TC2H", def("TC2H", "CPU Heatsink", SMCCategory::cpu, kC)},
        {"TC3T", def("TC3T", "CPU Package", SMCCategory::cpu, kC)},
        {"TC3p", def("TC3p", "CPU Package", SMCCategory::cpu, kC)},
        {"TC3E", def("TC3E", "CPU TC3E", SMCCategory::cpu, kC)},
        {"TC3F", def("TC3F", "CPU TC3F", SMCCategory::cpu, kC)},
        {"TC3J", def("TC3J", "CPU TC3J", SMCCategory::cpu, kC)},
        {"TC3X", none},
        {"TCGD", none},
        {"TCaD", none},  // lower-case hex does not count
        // GPU temperatures.
        {"TG2C", def("TG2C", "GPU 2 Core", SMCCategory::gpu, kC)},
        {"TG2D", def("TG2D", "GPU 2 Die", SMCCategory::gpu, kC)},
        {"TG3P", def("TG3P", "GPU 3 Proximity", SMCCategory::gpu, kC)},
        {"TGAH", def("TGAH", "GPU 10 Heatsink", SMCCategory::gpu, kC)},
        {"TG2M", def("TG2M", "GPU 2 Memory", SMCCategory::gpu, kC)},
        {"TG0T", def("TG0T", "GPU 0 Temperature", SMCCategory::gpu, kC)},
        {"TGZC", none},
        // Memory and storage.
        {"TM3A", def("TM3A", "Memory TM3A", SMCCategory::memory, kC)},
        {"TMGA", none},
        {"TN2D", def("TN2D", "NVMe 2 Die", SMCCategory::storage, kC)},
        {"TN2P", def("TN2P", "NVMe 2 Proximity", SMCCategory::storage, kC)},
        {"TS2P", def("TS2P", "SATA 2 Proximity", SMCCategory::storage, kC)},
        {"TH5X", def("TH5X", "Drive 5 Proximity", SMCCategory::storage, kC)},
        // Other thermal zones.
        {"TA1P", def("TA1P", "TA1P", SMCCategory::thermal, kC)},
        {"TB2T", def("TB2T", "TB2T", SMCCategory::thermal, kC)},
        {"TW1P", def("TW1P", "TW1P", SMCCategory::thermal, kC)},
        {"TZ0P", none},
        {"Tq0C", none},
        // Fans.
        {"F1Xx", none},
        {"F5Qq", none},
        {"FAN9", def("FAN9", "FAN9", SMCCategory::fans, "RPM")},
        {"FANA", def("FANA", "FANA", SMCCategory::fans, "RPM")},
        {"FZZZ", none},
        // Power, voltages, currents, battery.
        {"PC9Z", def("PC9Z", "PC9Z", SMCCategory::power, "W")},
        {"PG1C", def("PG1C", "PG1C", SMCCategory::gpu, "W")},
        {"PZ0R", none},
        {"VX1Z", def("VX1Z", "VX1Z", SMCCategory::voltages, "V")},
        {"IZ9Z", def("IZ9Z", "IZ9Z", SMCCategory::currents, "A")},
        {"B4AV", def("B4AV", "B4AV", SMCCategory::battery, "V")},
        {"B4CT", def("B4CT", "B4CT", SMCCategory::battery, "")},
        {"CH1V", def("CH1V", "CH1V", SMCCategory::battery, "")},
        {"CX1V", none},
        {"XYZW", none},
        // Wrong lengths.
        {"FAN10", none},
        {"TC1", none},
        {"TC1D ", none},
        {"", none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db::hwMonitorDefinition(c.key), c.expected) << '"' << c.key << '"';
    }
}

TEST(HwMonitorDefinition, NeverMakesMiscOrOtherCategories) {
    // Every four-character key over a small alphabet that touches each rule.
    const std::string alphabet = "TCGMNSHAPWLIBFVpDEFJTXZ0129 a";
    for (char a : std::string("TFPVIBCX")) {
        for (char b : alphabet) {
            for (char c : alphabet) {
                for (char d : alphabet) {
                    const std::string key{a, b, c, d};
                    const auto found = db::hwMonitorDefinition(key);
                    if (!found) continue;
                    EXPECT_EQ(found->key, key);
                    EXPECT_NE(found->category, SMCCategory::sensors) << key;
                    EXPECT_NE(found->category, SMCCategory::unknown) << key;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kelvane
