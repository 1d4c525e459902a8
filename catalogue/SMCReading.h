#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

// Serialised form of a reading: field name -> value. Text fields hold strings, "numericValue"
// (present only when the reading has a number) holds a double, "category" holds its raw value.
using SMCReadingRecord = std::map<std::string, std::variant<std::string, double>>;

struct SMCReadingDecodeResult;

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

    // The keyed record of the nine fields; "numericValue" only when present.
    SMCReadingRecord toRecord() const;
    // Every key but "numericValue" is required and must hold the right kind of value;
    // an unknown category text is an error naming it.
    static SMCReadingDecodeResult fromRecord(const SMCReadingRecord& record);

    // All nine fields; numericValue: absent equals only absent, present values compare numerically.
    friend bool operator==(const SMCReading&, const SMCReading&);
};

// Either a reading or an error message (never both).
struct SMCReadingDecodeResult {
    std::optional<SMCReading> reading;
    std::string error;  // empty exactly when reading is set

    explicit operator bool() const { return reading.has_value(); }
};

struct SMCKeyDefinition {
    std::string key;
    std::string name;
    SMCCategory category = SMCCategory::unknown;
    std::string unit;

    friend bool operator==(const SMCKeyDefinition&, const SMCKeyDefinition&) = default;
};

// Hash values agreeing with equality: fields in declaration order, categories through their raw
// value, numericValue as a presence flag then the value (negative zero like zero).
std::size_t hashValue(SMCCategory category) noexcept;
std::size_t hashValue(SMCSamplingRate rate) noexcept;
std::size_t hashValue(SMCWindowDisplayMode mode) noexcept;
std::size_t hashValue(const SMCReading& reading) noexcept;
std::size_t hashValue(const SMCKeyDefinition& definition) noexcept;

// Removes white space and line breaks (ASCII and the Unicode space separators, U+0085, U+2028,
// U+2029) from both ends of UTF-8 text.
std::string_view trimmedWhitespaceAndNewlines(std::string_view text);

}  // namespace kelvane

template <>
struct std::hash<kelvane::SMCCategory> {
    std::size_t operator()(kelvane::SMCCategory c) const noexcept { return kelvane::hashValue(c); }
};
template <>
struct std::hash<kelvane::SMCSamplingRate> {
    std::size_t operator()(kelvane::SMCSamplingRate r) const noexcept { return kelvane::hashValue(r); }
};
template <>
struct std::hash<kelvane::SMCWindowDisplayMode> {
    std::size_t operator()(kelvane::SMCWindowDisplayMode m) const noexcept { return kelvane::hashValue(m); }
};
template <>
struct std::hash<kelvane::SMCReading> {
    std::size_t operator()(const kelvane::SMCReading& r) const noexcept { return kelvane::hashValue(r); }
};
template <>
struct std::hash<kelvane::SMCKeyDefinition> {
    std::size_t operator()(const kelvane::SMCKeyDefinition& d) const noexcept { return kelvane::hashValue(d); }
};
