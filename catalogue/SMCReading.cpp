// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue/SMCReading.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

namespace kelvane {

namespace {

constexpr std::array<std::string_view, 13> kCategoryRawValues = {
    "Overview", "CPU",      "GPU / iGPU", "Memory",        "Fans",         "Battery",    "Power",
    "Voltages", "Currents", "Storage",    "Thermal Zones", "Misc Sensors", "Other Keys",
};

// Length in bytes of the white-space or line-break character starting at text[pos], 0 if none.
std::size_t whitespaceLengthAt(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const std::size_t left = text.size() - pos;
    const unsigned char b0 = byte(0);
    if (b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    if (b0 == 0xC2 && left >= 2) {
        const unsigned char b1 = byte(1);
        return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // U+0085, U+00A0
    }
    if (left < 3) return 0;
    const unsigned char b1 = byte(1);
    const unsigned char b2 = byte(2);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80) {
        // U+2000..U+200A, U+2028, U+2029, U+202F
        if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
        return 0;
    }
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
    return 0;
}

// Length of the white-space character that ends text, 0 if none. UTF-8 is self-synchronising,
// so a suffix that decodes as one of these characters is that character.
std::size_t trailingWhitespaceLength(std::string_view text) {
    for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
        const std::size_t pos = text.size() - len;
        if (whitespaceLengthAt(text, pos) == len) return len;
    }
    return 0;
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

const std::array<SMCCategory, 13>& allSMCCategories() {
    static constexpr std::array<SMCCategory, 13> all = {
        SMCCategory::overview, SMCCategory::cpu,     SMCCategory::gpu,      SMCCategory::memory,   SMCCategory::fans,
        SMCCategory::battery,  SMCCategory::power,   SMCCategory::voltages, SMCCategory::currents, SMCCategory::storage,
        SMCCategory::thermal,  SMCCategory::sensors, SMCCategory::unknown,
    };
    return all;
}

std::string_view rawValue(SMCCategory category) {
    const auto index = static_cast<std::size_t>(category);
    return index < kCategoryRawValues.size() ? kCategoryRawValues[index] : std::string_view{};
}

std::optional<SMCCategory> smcCategoryFromRawValue(std::string_view text) {
    for (SMCCategory category : allSMCCategories()) {
        if (rawValue(category) == text) return category;
    }
    return std::nullopt;
}

const std::array<SMCSamplingRate, 2>& allSMCSamplingRates() {
    static constexpr std::array<SMCSamplingRate, 2> all = {SMCSamplingRate::medium, SMCSamplingRate::fast};
    return all;
}

std::string_view rawValue(SMCSamplingRate rate) { return rate == SMCSamplingRate::fast ? "fast" : "medium"; }

std::optional<SMCSamplingRate> smcSamplingRateFromRawValue(std::string_view text) {
    for (SMCSamplingRate rate : allSMCSamplingRates()) {
        if (rawValue(rate) == text) return rate;
    }
    return std::nullopt;
}

const std::array<SMCWindowDisplayMode, 2>& allSMCWindowDisplayModes() {
    static constexpr std::array<SMCWindowDisplayMode, 2> all = {SMCWindowDisplayMode::fixed,
                                                                SMCWindowDisplayMode::dynamic};
    return all;
}

std::string_view rawValue(SMCWindowDisplayMode mode) {
    return mode == SMCWindowDisplayMode::dynamic ? "dynamic" : "fixed";
}

std::optional<SMCWindowDisplayMode> smcWindowDisplayModeFromRawValue(std::string_view text) {
    for (SMCWindowDisplayMode mode : allSMCWindowDisplayModes()) {
        if (rawValue(mode) == text) return mode;
    }
    return std::nullopt;
}

std::string_view trimmedWhitespaceAndNewlines(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t len = whitespaceLengthAt(text, start);
        if (len == 0) break;
        start += len;
    }
    text.remove_prefix(start);
    while (!text.empty()) {
        const std::size_t len = trailingWhitespaceLength(text);
        if (len == 0) break;
        text.remove_suffix(len);
    }
    return text;
}

bool SMCReading::hasDisplayableValue() const {
    const std::string_view v = trimmedWhitespaceAndNewlines(value);
    const std::string_view r = trimmedWhitespaceAndNewlines(raw);
    if (v.empty()) return false;

    static constexpr std::array<std::string_view, 12> placeholders = {
        "\u2014", "-", "--", "---", "n/a", "na", "nan", "null", "nil", "unsupported", "unavailable", "no value",
    };
    const std::string l = asciiLowercased(v);
    for (std::string_view placeholder : placeholders) {
        if (l == placeholder) return false;
    }
    if (l.find("nan") != std::string::npos) return false;
    if (l.find("inf") != std::string::npos) return false;

    if (!numericValue) return !r.empty();
    return std::isfinite(*numericValue);
}

std::string SMCReading::displayValue() const {
    const std::string_view v = trimmedWhitespaceAndNewlines(value);
    const std::string_view u = trimmedWhitespaceAndNewlines(unit);
    if (!u.empty() && !v.ends_with(u)) return fmt::format("{} {}", v, u);
    return std::string(v);
}

bool operator==(const SMCReading& a, const SMCReading& b) {
    // optional<double>'s == is exactly the rule wanted: absent equals only absent,
    // present values compare as doubles.
    return a.key == b.key && a.name == b.name && a.category == b.category && a.type == b.type && a.value == b.value &&
           a.numericValue == b.numericValue && a.unit == b.unit && a.raw == b.raw && a.chip == b.chip &&
           a.feature == b.feature;
}

}  // namespace kelvane
