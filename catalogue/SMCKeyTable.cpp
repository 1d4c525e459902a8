// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue's named keys: a table of literal rows and the families generated over index digits.
#include "catalogue/SMCKeyTable.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace kelvane::SMCKeyDatabase::table {

namespace {

// Texts held in the row itself, not pointed at: a table of pointers is relocated when the
// program or module loads, which writes (and so keeps) its pages; this one stays read-only data.
// A text too long for its field does not compile.
struct Row {
    // Four characters and the closing zero byte. Shorter SMC names are padded with blanks inside
    // the literal, as in "RBr ", because assembled() drops a key whose length is not four.
    char key[5];
    // Room for 29 bytes and the closing zero byte. "CPU High-Side Current EMC1704" has exactly 29,
    // so a longer name needs a larger field here.
    char name[30];
    SMCCategory category;
    // Counted in bytes, not characters: in UTF-8 the degree sign takes two, so "°C" with its
    // closing zero byte fills all four.
    char unit[4];
};

// The named keys that no family generates.
constexpr Row kLiteralRows[] = {
    // overview
    {"RBr ", "SMC Branch", SMCCategory::overview, ""},
    {"REV ", "SMC Revision", SMCCategory::overview, ""},
    {"RVBF", "SMC Build", SMCCategory::overview, ""},
    // cpu
    {"TC0D", "CPU 0 Diode", SMCCategory::cpu, "°C"},
    {"TC0E", "CPU 0 TCOE", SMCCategory::cpu, "°C"},
    {"TC0F", "CPU Fin Stack", SMCCategory::cpu, "°C"},
    {"TC0H", "CPU Heatsink", SMCCategory::cpu, "°C"},
    {"TC0J", "CPU Junction", SMCCategory::cpu, "°C"},
    {"TC0P", "CPU Proximity", SMCCategory::cpu, "°C"},
    {"TC0T", "CPU Package", SMCCategory::cpu, "°C"},
    {"TC0p", "CPU Package", SMCCategory::cpu, "°C"},
    {"TCAD", "CPU A Package Diode", SMCCategory::cpu, "°C"},
    {"TCAH", "CPU A Heatsink", SMCCategory::cpu, "°C"},
    {"TCBD", "CPU B Package Diode", SMCCategory::cpu, "°C"},
    {"TCBH", "CPU B Heatsink", SMCCategory::cpu, "°C"},
    {"TCGC", "CPU Graphics Core", SMCCategory::cpu, "°C"},
    {"TCGc", "CPU Graphics Core Raw", SMCCategory::cpu, "°C"},
    {"Th0H", "CPU Heatpipe", SMCCategory::cpu, "°C"},
    // gpu
    {"PCPG", "Package IGPU", SMCCategory::gpu, "W"},
    {"PG0C", "GPU 0 Package", SMCCategory::gpu, "W"},
    {"PG0R", "GPU 0 Rail", SMCCategory::gpu, "W"},
    // memory
    {"TM0A", "Memory Ambient", SMCCategory::memory, "°C"},
    {"TM0P", "Memory Proximity", SMCCategory::memory, "°C"},
    {"TM0S", "Memory Slot", SMCCategory::memory, "°C"},
    // fans
    {"FNum", "Fan Count", SMCCategory::fans, ""},
    // battery
    {"ACPW", "AC Adapter Power", SMCCategory::battery, "W"},
    {"B0AC", "Battery 0 Actual Current", SMCCategory::battery, "A"},
    {"B0RS", "Battery 0 Res Scale", SMCCategory::battery, ""},
    {"B1AC", "Battery 1 Actual Current", SMCCategory::battery, "A"},
    {"B1RS", "Battery 1 Res Scale", SMCCategory::battery, ""},
    {"BBAD", "Battery Bad", SMCCategory::battery, ""},
    {"BBIN", "Battery Installed", SMCCategory::battery, ""},
    {"BNum", "Battery Count", SMCCategory::battery, ""},
    {"CH0B", "Charger Connected", SMCCategory::battery, ""},
    {"CH0C", "Charger Current", SMCCategory::battery, "A"},
    {"CH0V", "Charger Voltage", SMCCategory::battery, "V"},
    {"CH0W", "Charger Power", SMCCategory::battery, "W"},
    {"CHBI", "Battery Charge Current", SMCCategory::battery, "A"},
    {"IB0R", "Battery Discharge Current", SMCCategory::battery, "A"},
    {"IBAC", "Battery Current", SMCCategory::battery, "A"},
    {"IP0R", "Battery Current Discrete", SMCCategory::battery, "A"},
    {"IPB1", "Discrete Battery Current", SMCCategory::battery, "A"},
    {"IPBR", "PBus Battery Current", SMCCategory::battery, "A"},
    // power
    {"PC0C", "Package Total", SMCCategory::power, "W"},
    {"PC0R", "Package Total", SMCCategory::power, "W"},
    {"PCPC", "Package Core", SMCCategory::power, "W"},
    {"PCPL", "CPU Power Limit", SMCCategory::power, "W"},
    {"PCPR", "CPU Package Power", SMCCategory::power, "W"},
    {"PCPT", "CPU Power", SMCCategory::power, "W"},
    {"PCTR", "CPU Power", SMCCategory::power, "W"},
    {"PSTR", "CPU Package Energy", SMCCategory::power, "W"},
    // voltages
    {"V05R", "+5V", SMCCategory::voltages, "V"},
    {"V12R", "+12V", SMCCategory::voltages, "V"},
    {"V33R", "+3.3V", SMCCategory::voltages, "V"},
    {"V3V3", "+3.3V", SMCCategory::voltages, "V"},
    {"V50R", "+5V", SMCCategory::voltages, "V"},
    {"V5VP", "+5V", SMCCategory::voltages, "V"},
    {"VAXG", "VAXG", SMCCategory::voltages, "V"},
    {"VBAT", "Battery Voltage", SMCCategory::voltages, "V"},
    {"VBLC", "Backlight Voltage", SMCCategory::voltages, "V"},
    {"VC0C", "Voltage", SMCCategory::voltages, "V"},
    {"VC0G", "CPU AXG Voltage", SMCCategory::voltages, "V"},
    {"VC0M", "CPU Memory Voltage", SMCCategory::voltages, "V"},
    {"VC0R", "CPU Voltage", SMCCategory::voltages, "V"},
    {"VC0S", "CPU System Agent Voltage", SMCCategory::voltages, "V"},
    {"VC1C", "VCCIO Voltage", SMCCategory::voltages, "V"},
    {"VC1R", "CPU High-Side Voltage EMC1704", SMCCategory::voltages, "V"},
    {"VC2C", "VCCSA Voltage", SMCCategory::voltages, "V"},
    {"VCC ", "VCC", SMCCategory::voltages, "V"},
    {"VCFR", "FIVR CPU Supply Voltage", SMCCategory::voltages, "V"},
    {"VCOR", "CPU Core Voltage", SMCCategory::voltages, "V"},
    {"VCPU", "CPU Voltage", SMCCategory::voltages, "V"},
    {"VG0C", "GPU 0 Voltage", SMCCategory::voltages, "V"},
    {"VIO ", "VCCIO", SMCCategory::voltages, "V"},
    {"VPLL", "PLL Voltage", SMCCategory::voltages, "V"},
    {"VSA ", "VCCSA", SMCCategory::voltages, "V"},
    {"VSB3", "3VSB", SMCCategory::voltages, "V"},
    {"VTT ", "VTT", SMCCategory::voltages, "V"},
    // currents
    {"I50R", "+5V Low-Side Current", SMCCategory::currents, "A"},
    {"IAPC", "Airport Current", SMCCategory::currents, "A"},
    {"IBLC", "Backlight Current", SMCCategory::currents, "A"},
    {"IC0C", "CPU Current", SMCCategory::currents, "A"},
    {"IC0G", "CPU AXG Current", SMCCategory::currents, "A"},
    {"IC0I", "CPU I/O Current", SMCCategory::currents, "A"},
    {"IC0M", "CPU Memory Current", SMCCategory::currents, "A"},
    {"IC0R", "CPU High-Side Current", SMCCategory::currents, "A"},
    {"IC0S", "CPU System Agent Current", SMCCategory::currents, "A"},
    {"IC1C", "VCCIO Current", SMCCategory::currents, "A"},
    {"IC1R", "CPU High-Side Current EMC1704", SMCCategory::currents, "A"},
    {"IC2C", "VCCSA Current", SMCCategory::currents, "A"},
    {"IC3C", "CPU DDR Current", SMCCategory::currents, "A"},
    {"ICMC", "Camera Current", SMCCategory::currents, "A"},
    {"ICS0", "CPU Core Current", SMCCategory::currents, "A"},
    {"ICS1", "CPU IMON Current", SMCCategory::currents, "A"},
    {"ICTR", "CPU Riser 12V Current", SMCCategory::currents, "A"},
    {"ID0R", "DC-In Current", SMCCategory::currents, "A"},
    {"ID1R", "CPU 1V5 Current", SMCCategory::currents, "A"},
    {"ID2E", "PSU 12V Filtered Current", SMCCategory::currents, "A"},
    {"ID2F", "PSU 12V Adjusted Current", SMCCategory::currents, "A"},
    {"ID2I", "PSU 12V Filter Input", SMCCategory::currents, "A"},
    {"ID2J", "PSU 12V Max Error", SMCCategory::currents, "A"},
    {"ID2L", "PSU 12V Filter Coefficient", SMCCategory::currents, "A"},
    {"ID2R", "Power Supply 12V Current", SMCCategory::currents, "A"},
    {"ID2T", "PSU 12V Current Trend", SMCCategory::currents, "A"},
    {"IG0C", "GPU 0 Current", SMCCategory::currents, "A"},
    {"IG0F", "GPU 0 Framebuffer Current", SMCCategory::currents, "A"},
    {"IG0I", "GPU 0 VDDCI Current", SMCCategory::currents, "A"},
    {"IG0R", "GPU 0 High-Side Current", SMCCategory::currents, "A"},
    {"IG0S", "GPU 0 VDDCI Low-Side Current", SMCCategory::currents, "A"},
    {"IG0U", "GPU 0 Uncore Current", SMCCategory::currents, "A"},
    {"IG1A", "GPU 1 Aux Current", SMCCategory::currents, "A"},
    {"IG1C", "GPU 1 Core Current", SMCCategory::currents, "A"},
    {"IG1F", "GPU 1 Framebuffer Current", SMCCategory::currents, "A"},
    {"IG1R", "GPU 1 High-Side Current", SMCCategory::currents, "A"},
    {"IG1S", "GPU 1 VDDCI Low-Side Current", SMCCategory::currents, "A"},
    {"IG2C", "GPU 2 Core Current", SMCCategory::currents, "A"},
    {"IG3C", "GPU 3 Current", SMCCategory::currents, "A"},
    {"IH02", "Drive 12V Current", SMCCategory::currents, "A"},
    {"IH05", "Drive 5V Current", SMCCategory::currents, "A"},
    {"IH0R", "SSD 3.3V Current", SMCCategory::currents, "A"},
    {"IH1R", "Drive 1 3.3V Current", SMCCategory::currents, "A"},
    {"IHDC", "Drive Current", SMCCategory::currents, "A"},
    {"IHSC", "Thunderbolt Current", SMCCategory::currents, "A"},
    {"IHSP", "Thunderbolt Power Current", SMCCategory::currents, "A"},
    {"II0R", "I/O Board 12V Current", SMCCategory::currents, "A"},
    {"ILDC", "LCD Panel Current", SMCCategory::currents, "A"},
    {"IM0C", "Memory Current", SMCCategory::currents, "A"},
    {"IM0R", "DIMM Current", SMCCategory::currents, "A"},
    {"IM1C", "LPDDR/DDR Current", SMCCategory::currents, "A"},
    {"IM2C", "LPDDR Current", SMCCategory::currents, "A"},
    {"IM3C", "DDR S3 Current", SMCCategory::currents, "A"},
    {"IMTR", "Memory 1V5 Current", SMCCategory::currents, "A"},
    {"IN0C", "Internal GPU Core Current", SMCCategory::currents, "A"},
    {"IN0R", "Internal GPU Vcore Current", SMCCategory::currents, "A"},
    {"IN1C", "MCP DDR Current", SMCCategory::currents, "A"},
    {"IN1R", "PCH Current", SMCCategory::currents, "A"},
    {"IO0R", "Other High-Side Current", SMCCategory::currents, "A"},
    {"IO3R", "3.3V Current", SMCCategory::currents, "A"},
    {"IO5R", "5V Current", SMCCategory::currents, "A"},
    {"IODC", "ODD Current", SMCCategory::currents, "A"},
    {"IR0C", "3.3V S0 Current", SMCCategory::currents, "A"},
    {"IR1C", "S3 3.3V Current", SMCCategory::currents, "A"},
    {"IR1R", "PCH/GPU/TBT 1.05V Current", SMCCategory::currents, "A"},
    {"IR2C", "S3 5V Current", SMCCategory::currents, "A"},
    {"IR3C", "3.3V S0/S5 Current", SMCCategory::currents, "A"},
    {"IR5C", "5V S0/S5 Current", SMCCategory::currents, "A"},
    {"IS2C", "S2 Camera Current", SMCCategory::currents, "A"},
    {"ISBC", "PCH Core Current", SMCCategory::currents, "A"},
    {"ISDC", "SSD Current", SMCCategory::currents, "A"},
    {"Ic0R", "CPU CSReg Current", SMCCategory::currents, "A"},
    // storage
    {"TH0P", "Drive Bay Proximity", SMCCategory::storage, "°C"},
    {"TH1P", "Drive 1 Proximity", SMCCategory::storage, "°C"},
    {"TH2P", "Drive 2 Proximity", SMCCategory::storage, "°C"},
    {"TN0D", "NVMe 0 Die", SMCCategory::storage, "°C"},
    {"TN0P", "NVMe 0 Proximity", SMCCategory::storage, "°C"},
    {"TN1D", "NVMe 1 Die", SMCCategory::storage, "°C"},
    {"TN1P", "NVMe 1 Proximity", SMCCategory::storage, "°C"},
    {"TS0P", "SATA 0 Proximity", SMCCategory::storage, "°C"},
    {"TS1P", "SATA 1 Proximity", SMCCategory::storage, "°C"},
    // thermal
    {"TA0P", "Ambient", SMCCategory::thermal, "°C"},
    {"TA0S", "Ambient Sensor", SMCCategory::thermal, "°C"},
    {"TA0V", "Ambient Virtual", SMCCategory::thermal, "°C"},
    {"TAMB", "Ambient", SMCCategory::thermal, "°C"},
    {"TAUX", "Aux", SMCCategory::thermal, "°C"},
    {"TB0T", "Battery Temperature", SMCCategory::thermal, "°C"},
    {"TB1T", "Battery Temperature 1", SMCCategory::thermal, "°C"},
    {"TCHP", "PCH Proximity", SMCCategory::thermal, "°C"},
    {"TCPU", "CPU", SMCCategory::thermal, "°C"},
    {"TGPU", "GPU", SMCCategory::thermal, "°C"},
    {"THRM", "Thermal", SMCCategory::thermal, "°C"},
    {"TI0P", "Thunderbolt 0 Proximity", SMCCategory::thermal, "°C"},
    {"TI1P", "Thunderbolt 1 Proximity", SMCCategory::thermal, "°C"},
    {"TL0P", "LCD Proximity", SMCCategory::thermal, "°C"},
    {"TMB1", "Motherboard 1", SMCCategory::thermal, "°C"},
    {"TMB2", "Motherboard 2", SMCCategory::thermal, "°C"},
    {"TMOS", "MOS", SMCCategory::thermal, "°C"},
    {"TP0P", "PCH Proximity", SMCCategory::thermal, "°C"},
    {"TPCD", "PCH Diode", SMCCategory::thermal, "°C"},
    {"TPCH", "PCH", SMCCategory::thermal, "°C"},
    {"TSYS", "System", SMCCategory::thermal, "°C"},
    {"TVRM", "VRM", SMCCategory::thermal, "°C"},
    {"TW0P", "Wi-Fi Proximity", SMCCategory::thermal, "°C"},
};

constexpr std::string_view kCelsius = "\u00B0C";

// The parts one after another, made in one allocation at most: the table is made at the
// start of every snapshot, and formatting each of its names cost more than all its lookups.
std::string joined(std::initializer_list<std::string_view> parts) {
    // The first pass only adds up the lengths, so that the second can append without the string
    // growing: {"TC", "B", "C"} gives 2 + 1 + 1 = 4. The parts are views, so the texts behind them
    // must live until this function returns.
    std::size_t size = 0;
    for (const std::string_view part : parts) size += part.size();
    std::string out;
    out.reserve(size);
    for (const std::string_view part : parts) out += part;
    return out;
}

// 0 to 99 in decimal, 0 to 15 as one upper-case hexadecimal digit.
struct Number {
    // Expects 0 to 99, since there is room for two digits only. 7 gives size 1 and the text "7";
    // 12 gives size 2, with 12 / 10 = 1 and 12 % 10 = 2.
    explicit Number(int n) : size(n < 10 ? 1 : 2) {
        text[0] = static_cast<char>(n < 10 ? '0' + n : '0' + n / 10);
        // Written for one-digit numbers too, where it has no effect: 7 stores '7' twice, but size
        // 1 hides the second.
        text[1] = static_cast<char>('0' + n % 10);
    }
    // Implicit, so that a Number can stand among the string_view parts given to joined(). The view
    // points into this object: a temporary Number lasts until the end of the full expression,
    // which covers the call, but a view kept beyond that would dangle.
    operator std::string_view() const { return {text, size}; }
    // Holds no closing zero byte; the length is known from size alone.
    char text[2];
    std::size_t size;
};
// The view points into a string literal, so it stays valid after the return. 10 gives "A" and 15
// gives "F"; 16 would give an empty view, and anything larger or negative makes substr throw
// std::out_of_range.
std::string_view hexDigit(int n) { return std::string_view("0123456789ABCDEF").substr(static_cast<std::size_t>(n), 1); }

// Appends 217 rows: 64 per-core, 15 memory, 10 GPU, 92 fan and voltage rows and 36 battery rows.
// Their order among themselves does not matter while their keys differ, because assembled() sorts
// them; if two were equal, the earlier would stay.
void addFamilies(std::vector<SMCKeyDefinition>& rows) {
    // Key and name arrive as fresh strings and are moved into the row. The unit arrives as a view
    // and is copied, so the finished row owns all its texts and depends on none of the local
    // tables below.
    const auto add = [&](std::string key, std::string name, SMCCategory category, std::string_view unit) {
        rows.push_back({std::move(key), std::move(name), category, std::string(unit)});
    };
    // Per-core families run over a hex index digit; indices past F would give five-character
    // keys, which the assembly drops.
    struct HexFamily {
        // The key is prefix, digit, suffix; the name is word, blank, number. There is no unit here
        // because all these families are in degrees Celsius.
        std::string_view prefix, suffix, word;
    };
    // Case matters in the prefixes, and the sort in assembled() keeps it: "TC", with its
    // upper-case C, comes before "Te", "Tp" and "Ts". Each prefix has two characters and each
    // suffix one, which leaves exactly one for the index.
    constexpr HexFamily coreFamilies[] = {
        {"TC", "C", "Core"},
        {"Tp", "C", "CPU P-Core"},
        {"Te", "C", "CPU E-Core"},
        {"Ts", "C", "CPU Sensor"},
    };
    for (const auto& family : coreFamilies) {
        // Sixteen indices for each of the four families make 64 rows. 15 is the last number that
        // fits in one hexadecimal digit.
        for (int n = 0; n <= 15; ++n) {
            // The key carries the index in hexadecimal and the name carries it in decimal: n = 11
            // gives "TCBC" named "Core 11" and "TpBC" named "CPU P-Core 11".
            add(joined({family.prefix, hexDigit(n), family.suffix}), joined({family.word, " ", Number(n)}),
                SMCCategory::cpu, kCelsius);
        }
    }
    // Starts at 1 because "TM0P" is a literal row named "Memory Proximity". Families are assembled
    // before the literals, so a row generated for 0 would win and rename that key "DIMM 0". The
    // last row is "TMFP", "DIMM 15".
    for (int n = 1; n <= 15; ++n) {
        add(joined({"TM", hexDigit(n), "P"}), joined({"DIMM ", Number(n)}), SMCCategory::memory, kCelsius);
    }
    // Each pair joins the last character of the key to the last word of the name, so n = 1 with
    // "H" gives "TG1H" named "GPU 1 Heatsink". Both loops together make ten rows.
    constexpr std::pair<std::string_view, std::string_view> gpuSensors[] = {
        {"D", "Die"}, {"P", "Proximity"}, {"H", "Heatsink"}, {"C", "Core"}, {"M", "Memory"},
    };
    for (int n = 0; n <= 1; ++n) {
        for (const auto& [suffix, word] : gpuSensors) {
            add(joined({"TG", Number(n), suffix}), joined({"GPU ", Number(n), " ", word}), SMCCategory::gpu, kCelsius);
        }
    }
    // Like HexFamily, but with a unit for each family, since one device reports speeds, modes,
    // charges and the like side by side.
    struct Family {
        std::string_view prefix, suffix, word;
        std::string_view unit;
    };
    // Each word that is not empty brings its own leading blank, so the family with the empty word
    // is named "Fan 0" with no blank left at the end, while "F0Mn" becomes "Fan 0 Minimum". A new
    // word here needs that blank too.
    constexpr Family fanFamilies[] = {
        {"F", "Ac", "", "RPM"},        {"F", "Mn", " Minimum", "RPM"}, {"F", "Mx", " Maximum", "RPM"},
        {"F", "Tg", " Target", "RPM"}, {"F", "Sf", " Safe", "RPM"},    {"F", "ID", " Name", ""},
        {"F", "Md", " Mode", ""},
    };
    for (const auto& family : fanFamilies) {
        // One decimal digit keeps the key at four characters. An index of 10 would give "F10Ac",
        // which has five and would be dropped by assembled().
        for (int n = 0; n <= 9; ++n) {
            add(joined({"F", Number(n), family.suffix}), joined({"Fan ", Number(n), family.word}), SMCCategory::fans,
                family.unit);
        }
    }
    // Here the name repeats the key, as in "FAN3", and the index is the fourth character, not the
    // second as in the families above.
    for (int n = 0; n <= 7; ++n) {
        add(joined({"FAN", Number(n)}), joined({"FAN", Number(n)}), SMCCategory::fans, "RPM");
    }
    for (int n = 0; n <= 3; ++n) {
        add(joined({"FRD", Number(n)}), joined({"Fan Raw Data ", Number(n)}), SMCCategory::fans, "");
    }
    for (int n = 0; n <= 9; ++n) {
        add(joined({"VIN", Number(n)}), joined({"Voltage ", Number(n)}), SMCCategory::voltages, "V");
    }
    // Unlike the fan words, these have no leading blank, because the loop below puts one between
    // number and word. An empty unit marks values that are shown without one.
    constexpr Family batteryFamilies[] = {
        {"B", "AV", "Voltage", "V"},     {"B", "Am", "Current", "A"},       {"B", "AP", "Power", "W"},
        {"B", "RM", "Remaining", "mAh"}, {"B", "FC", "Full Charge", "mAh"}, {"B", "DC", "Design Capacity", "mAh"},
        {"B", "CT", "Cycles", ""},       {"B", "St", "Status", ""},         {"B", "TF", "Time", ""},
    };
    for (const auto& family : batteryFamilies) {
        // Four indices for each of the nine families make 36 rows; n = 2 with "RM" gives "B2RM",
        // named "Battery 2 Remaining", in mAh.
        for (int n = 0; n <= 3; ++n) {
            add(joined({"B", Number(n), family.suffix}), joined({"Battery ", Number(n), " ", family.word}),
                SMCCategory::battery, family.unit);
        }
    }
}

}  // namespace

// Collects every candidate row, sorts small pairs of key code and position instead of the rows
// themselves, then moves the winners out in that order. Nothing is kept between calls: each one
// builds a new table and hands it to the caller.
std::vector<SMCKeyDefinition> assembled() {
    std::vector<SMCKeyDefinition> candidates;
    // Enough for the 217 generated and 182 literal rows, 399 in all, so the vector does not grow
    // while it is filled. More rows than 512 would still work, at the cost of a reallocation.
    candidates.reserve(512);
    // Must stay ahead of the literal rows: the position in candidates decides which row wins when
    // two have the same key, so changing the order would change the winner.
    addFamilies(candidates);
    for (const Row& row : kLiteralRows) {
        // The strings are built up to the closing zero byte, so a blank inside a key survives:
        // "RBr " keeps its length of four and passes the check below.
        candidates.push_back({std::string(row.key), std::string(row.name), row.category, std::string(row.unit)});
    }

    // Four bytes as one big-endian number order as the key's text does (std::string compares
    // unsigned char codes: blank < digits < upper case < lower case); the position breaks ties,
    // so that the first row assembled for a key comes first and wins.
    std::vector<std::pair<std::uint32_t, std::size_t>> order;
    order.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string& key = candidates[i].key;
        // The code below holds exactly four bytes. With five, the first would be shifted out and
        // two different keys could look equal, so other lengths are left out before any code is
        // made.
        if (key.size() != 4) continue;
        std::uint32_t code = 0;
        // Each step moves the earlier bytes up by eight bits and puts the next in the lowest
        // place: "FNum" is 46 4E 75 6D and becomes 0x464E756D. Without the cast, a byte above 0x7F
        // could be negative where char is signed, and its sign bits would overwrite the earlier
        // bytes.
        for (const char c : key) code = code << 8 | static_cast<unsigned char>(c);
        order.emplace_back(code, i);
    }
    // Pairs compare by code first and by position second. std::sort does not keep equal elements
    // in order by itself, so the position must be part of the pair.
    std::sort(order.begin(), order.end());
    std::vector<SMCKeyDefinition> rows;
    rows.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Compares with the previous entry of order, not with the last row kept. Equal codes stand
        // next to each other after the sort, so in a run of three the second and the third are
        // both skipped.
        if (i > 0 && order[i].first == order[i - 1].first) continue;
        // Each position occurs once in order, so no row is moved from twice. The duplicate check
        // reads only the codes, and so is not disturbed by strings already moved away.
        rows.push_back(std::move(candidates[order[i].second]));
    }
    return rows;
}

}  // namespace kelvane::SMCKeyDatabase::table
