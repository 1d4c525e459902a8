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

const std::vector<SMCKeyDefinition>& definitions();
const std::unordered_map<std::string, SMCKeyDefinition>& byKey();
std::vector<std::string> allKeys();
std::optional<SMCKeyDefinition> hwMonitorDefinition(std::string_view key);

}  // namespace SMCKeyDatabase
}  // namespace kelvane
