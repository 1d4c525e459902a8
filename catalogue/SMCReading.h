#pragma once

#include <array>
#include <cstddef>
#include <map>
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

// Names of the store's notifications (also the names of its signals).
inline constexpr std::string_view kelvaneSamplingRateChanged = "KelvaneSamplingRateChanged";
inline constexpr std::string_view kelvaneMenuBarReadingChanged = "KelvaneMenuBarReadingChanged";
inline constexpr std::string_view kelvaneDisplayModeChanged = "KelvaneDisplayModeChanged";
inline constexpr std::string_view kelvaneManualSizeChanged = "KelvaneManualSizeChanged";

struct SMCReading {
    std::string key;
    std::string name;
    SMCCategory category = SMCCategory::unknown;
    std::string type;
    std::string value;
    std::optional<double> numericValue;
    std::string unit;
    std::string raw;
    std::string status;

    const std::string& id() const { return key; }
    bool hasDisplayableValue() const;
    std::string displayValue() const;

    friend bool operator==(const SMCReading&, const SMCReading&);
};

struct SMCKeyDefinition {
    std::string key;
    std::string name;
    SMCCategory category = SMCCategory::unknown;
    std::string unit;

    friend bool operator==(const SMCKeyDefinition&, const SMCKeyDefinition&) = default;
};

}  // namespace kelvane
