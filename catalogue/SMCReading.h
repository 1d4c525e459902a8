// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

enum class SMCCategory {
    overview,
    cpu,
    gpu,
    memory,
    fans,
    battery,
    power,
    voltages,
    currents,
    storage,
    thermal,
    sensors,
    unknown,
};

// All cases in declaration order.
const std::array<SMCCategory, 13>& allSMCCategories();
std::string_view rawValue(SMCCategory category);
std::optional<SMCCategory> smcCategoryFromRawValue(std::string_view text);

enum class SMCSamplingRate { medium, fast };
const std::array<SMCSamplingRate, 2>& allSMCSamplingRates();
std::string_view rawValue(SMCSamplingRate rate);
std::optional<SMCSamplingRate> smcSamplingRateFromRawValue(std::string_view text);

enum class SMCWindowDisplayMode { fixed, dynamic };
const std::array<SMCWindowDisplayMode, 2>& allSMCWindowDisplayModes();
std::string_view rawValue(SMCWindowDisplayMode mode);
std::optional<SMCWindowDisplayMode> smcWindowDisplayModeFromRawValue(std::string_view text);

struct SMCReading {
    std::string key;
    std::string name;
    SMCCategory category = SMCCategory::unknown;
    std::string type;
    std::string value;
    std::optional<double> numericValue;
    std::string unit;
    std::string raw;
    // A hwmon reading's chip as `sensors` names it ("nct6798-isa-0290") and its
    // feature ("fan2"); empty for SMC keys, batteries and the system's own readings.
    std::string chip = {};
    std::string feature = {};

    const std::string& id() const { return key; }
    bool hasDisplayableValue() const;
    std::string displayValue() const;

    // All fields; numericValue: absent equals only absent, present values compare numerically.
    friend bool operator==(const SMCReading&, const SMCReading&);
};

struct SMCKeyDefinition {
    std::string key;
    std::string name;
    SMCCategory category = SMCCategory::unknown;
    std::string unit;

    friend bool operator==(const SMCKeyDefinition&, const SMCKeyDefinition&) = default;
};

// Removes white space and line breaks (ASCII and the Unicode space separators, U+0085, U+2028,
// U+2029) from both ends of UTF-8 text.
std::string_view trimmedWhitespaceAndNewlines(std::string_view text);

}  // namespace kelvane
