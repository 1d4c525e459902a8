#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// Small reads of sysfs attribute files. A file that cannot be opened or read
// gives nullopt; it never throws.
std::optional<std::string> readSysfsBytes(const std::string& path, std::size_t maxBytes = 4096);
// The text with one trailing line break removed.
std::optional<std::string> readSysfsText(const std::string& path);
// A decimal integer, optionally signed, surrounded by blanks; anything else is nullopt.
std::optional<std::int64_t> readSysfsInteger(const std::string& path);
std::optional<std::int64_t> parseSysfsInteger(std::string_view text);
// The names in a directory, sorted; empty when it cannot be listed.
std::vector<std::string> listSysfsDirectory(const std::string& path);

}  // namespace kelvane
