// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "SMCReading.h"

namespace kelvane {

// The built-in catalogue of known SMC keys and the rules that name further keys.
// Built once on first use (thread-safe), immutable afterwards.
namespace SMCKeyDatabase {

// The table of known keys, sorted by key in character-code order (399 rows, four-character keys).
const std::vector<SMCKeyDefinition>& definitions();
// Exact, case-sensitive lookup into definitions().
const std::unordered_map<std::string, SMCKeyDefinition>& byKey();
// The keys of definitions(), in table order.
std::vector<std::string> allKeys();
// The definition of any key: the table's row, or one made by the naming rules of the key's
// family, or none. A made definition carries the key exactly as passed. Any thread.
std::optional<SMCKeyDefinition> hwMonitorDefinition(std::string_view key);

// Naming rules for keys outside the table (keys are four bytes; all pure).
// "TNxD" -> "NVMe x Die", "TNx?" -> "NVMe x Proximity", "TSx?" -> "SATA x Proximity",
// "THx?" -> "Drive x Proximity"; any other key is its own name.
std::string storageName(std::string_view key);
// Table keys have their names; any key reaching these is named by itself.
std::string thermalName(std::string_view key);
std::string powerName(std::string_view key);
std::string voltageName(std::string_view key);
std::string currentName(std::string_view key);
std::string batteryName(std::string_view key);
// Unit of a battery-family key, chosen by its last two characters ("V", "A", "W", "mAh" or empty).
std::string batteryUnit(std::string_view key);
// One key character read as a hexadecimal digit (either case); anything else gives 0.
int coreNumber(char character);

}  // namespace SMCKeyDatabase
}  // namespace kelvane
