// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue/SMCKeyDatabase.h"

#include "catalogue/SMCKeyTable.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>

namespace kelvane::SMCKeyDatabase {

namespace {

// Gives an SMC key a readable name, a category and a unit. hwMonitorDefinition first searches a
// sorted table of known rows, and on a miss it works out a definition from the letters of a
// four-character key, or returns nothing. The table is assembled once, on the first call of
// definitions(), and the other functions that need rows read them from there. byKey() and
// allKeys() cover table rows only, so a key with a derived definition does not appear in them.
constexpr std::string_view kCelsius = "\u00B0C";

bool isUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The characters from the third up to, not including, the last.
std::string_view middlePart(std::string_view key) {
    // Without this test a short key would make size() - 3 wrap around or start the substring past
    // the end. "TN0D" gives "0", and a five-character key gives two characters.
    if (key.size() < 4) return {};
    return key.substr(2, key.size() - 3);
}

SMCKeyDefinition made(std::string_view key, std::string name, SMCCategory category, std::string_view unit) {
    return {std::string(key), std::move(name), category, std::string(unit)};
}

// Reads key[1] to key[3] unchecked, so the caller must pass at least four characters;
// hwMonitorDefinition has also tested the leading T by then.
std::optional<SMCKeyDefinition> temperatureDefinition(std::string_view key) {
    const char c1 = key[1];
    const char c2 = key[2];
    const char c3 = key[3];
    const bool hex = isUpperHexDigit(c2);
    // The number is read as a hexadecimal digit and printed in decimal: "TCAD" becomes "CPU 10
    // Diode".
    const int n = coreNumber(c2);
    if (c1 == 'C' && hex) {
        switch (c3) {
            case 'D': return made(key, fmt::format("CPU {} Diode", n), SMCCategory::cpu, kCelsius);
            case 'P': return made(key, "CPU Proximity", SMCCategory::cpu, kCelsius);
            case 'H': return made(key, "CPU Heatsink", SMCCategory::cpu, kCelsius);
            case 'T':
            case 'p': return made(key, "CPU Package", SMCCategory::cpu, kCelsius);
            case 'E':
            case 'F':
            case 'J': return made(key, fmt::format("CPU {}", key), SMCCategory::cpu, kCelsius);
            // An unknown last letter leaves a CPU key without a definition, because no later test
            // accepts C as the second letter. The GPU branch differs: it falls back to the word
            // "Temperature".
            default: break;
        }
    }
    if (c1 == 'G' && hex) {
        std::string_view word = "Temperature";
        switch (c3) {
            case 'D': word = "Die"; break;
            case 'P': word = "Proximity"; break;
            case 'H': word = "Heatsink"; break;
            case 'C': word = "Core"; break;
            case 'M': word = "Memory"; break;
            default: break;
        }
        return made(key, fmt::format("GPU {} {}", n, word), SMCCategory::gpu, kCelsius);
    }
    if (c1 == 'M' && hex && c3 != 'P') {
        return made(key, fmt::format("Memory {}", key), SMCCategory::memory, kCelsius);
    }
    if (c1 == 'N' || c1 == 'S' || c1 == 'H') return made(key, storageName(key), SMCCategory::storage, kCelsius);
    if (std::string_view("APWLIB").find(c1) != std::string_view::npos) {
        return made(key, thermalName(key), SMCCategory::thermal, kCelsius);
    }
    return std::nullopt;
}

}  // namespace

const std::vector<SMCKeyDefinition>& definitions() {
    // Initialised on the first call, and C++ makes that safe when threads race. Callers may keep
    // the reference, as the vector is never rebuilt.
    static const std::vector<SMCKeyDefinition> rows = table::assembled();
    return rows;
}

const std::unordered_map<std::string, SMCKeyDefinition>& byKey() {
    static const std::unordered_map<std::string, SMCKeyDefinition> index = [] {
        std::unordered_map<std::string, SMCKeyDefinition> map;
        map.reserve(definitions().size());
        // For a repeated key emplace keeps the first row, which is also the one lower_bound finds
        // in hwMonitorDefinition.
        for (const auto& definition : definitions()) map.emplace(definition.key, definition);
        return map;
    }();
    return index;
}

std::vector<std::string> allKeys() {
    std::vector<std::string> keys;
    keys.reserve(definitions().size());
    for (const auto& definition : definitions()) keys.push_back(definition.key);
    return keys;
}

std::optional<SMCKeyDefinition> hwMonitorDefinition(std::string_view key) {
    // The table is sorted by key: a lookup needs no index of copies.
    const auto& table = definitions();
    const auto it = std::lower_bound(table.begin(), table.end(), key,
                                     [](const SMCKeyDefinition& d, std::string_view k) { return d.key < k; });
    // lower_bound gives the first row not less than the key, which may be a different one: with
    // rows A and C, a search for B stops at C. Hence the test for equality.
    if (it != table.end() && it->key == key) return *it;
    // The length is tested only after the search, so a table row of another length can still be
    // found. Everything below may index the first four characters.
    if (key.size() != 4) return std::nullopt;

    if (key[0] == 'T') return temperatureDefinition(key);
    // Every fan key of the F<digit>.. form that has a name is in the table.
    if (key[0] == 'F' && isDecimalDigit(key[1])) return std::nullopt;
    if (key.starts_with("PC")) return made(key, powerName(key), SMCCategory::power, "W");
    if (key.starts_with("PG")) return made(key, powerName(key), SMCCategory::gpu, "W");
    if (key[0] == 'V') return made(key, voltageName(key), SMCCategory::voltages, "V");
    if (key[0] == 'I') return made(key, currentName(key), SMCCategory::currents, "A");
    if (key[0] == 'B' || key.starts_with("CH")) {
        return made(key, batteryName(key), SMCCategory::battery, batteryUnit(key));
    }
    // Reached because the digit test above lets "FAN" through: its second character is a letter.
    if (key.starts_with("FAN")) return made(key, std::string(key), SMCCategory::fans, "RPM");
    return std::nullopt;
}

std::string storageName(std::string_view key) {
    const std::string_view middle = middlePart(key);
    if (key.starts_with("TN")) {
        // Only a final D means the die; every other ending is called proximity. "TN0D" gives "NVMe
        // 0 Die" and "TN0P" gives "NVMe 0 Proximity".
        return key.ends_with("D") ? fmt::format("NVMe {} Die", middle) : fmt::format("NVMe {} Proximity", middle);
    }
    if (key.starts_with("TS")) return fmt::format("SATA {} Proximity", middle);
    if (key.starts_with("TH")) return fmt::format("Drive {} Proximity", middle);
    return std::string(key);
}

// This function and the four after it return the key itself, so a derived definition of these
// kinds shows the raw key as its name.
std::string thermalName(std::string_view key) { return std::string(key); }
std::string powerName(std::string_view key) { return std::string(key); }
std::string voltageName(std::string_view key) { return std::string(key); }
std::string currentName(std::string_view key) { return std::string(key); }
std::string batteryName(std::string_view key) { return std::string(key); }

std::string batteryUnit(std::string_view key) {
    constexpr std::pair<std::string_view, std::string_view> units[] = {
        {"AV", "V"}, {"AC", "A"}, {"Am", "A"}, {"AP", "W"}, {"RM", "mAh"}, {"FC", "mAh"}, {"DC", "mAh"},
    };
    // The suffixes are all two characters long and distinct, so at most one can match and their
    // order does not matter. Case counts: "B0AV" gives "V", while a key ending in "av" gets an
    // empty unit.
    for (const auto& [suffix, unit] : units) {
        if (key.ends_with(suffix)) return std::string(unit);
    }
    return {};
}

// Takes lower-case digits too, unlike isUpperHexDigit. Any other character gives 0, the same as
// '0', so a caller that must tell them apart has to test the character first, as
// temperatureDefinition does.
int coreNumber(char character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'A' && character <= 'F') return character - 'A' + 10;
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    return 0;
}

}  // namespace kelvane::SMCKeyDatabase
