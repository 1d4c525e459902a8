// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue/SMCReading.h"

#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace kelvane {
namespace {

// Checks how a reading is judged, shown and compared, and how the enums turn into text and back.
// The reading tests start from one sample and alter only the fields under test, so a different
// result can be traced to those fields. Trimming is tested on its own as well, since both the
// display decision and the displayed text ignore outer white space. The enum tests fix the exact
// strings and their order.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

SMCReading sample() { return {"TC0P", "CPU Proximity", SMCCategory::cpu, "sp78", "45.50", 45.5, "\u00B0C", "2D80"}; }

// Replaces the three fields the displayable test varies and keeps the rest of the sample.
SMCReading withValue(std::string value, std::optional<double> numeric, std::string raw = "2D80") {
    SMCReading r = sample();
    r.value = std::move(value);
    r.numericValue = numeric;
    r.raw = std::move(raw);
    return r;
}

// A numeric of nullopt means the reading carries text only, and then the raw bytes matter as well.
struct DisplayableCase {
    const char* label;
    std::string value;
    std::optional<double> numeric;
    std::string raw;
    bool expected;
};

TEST(SMCReadingDisplayable, DecidesByValueRawAndNumber) {
    // Blank text fails even with a good number. Placeholders count only when they are the whole
    // trimmed text, so "n/a yet" passes, while "Nano" and "Info" fail because nan and inf are
    // looked for anywhere. A number that is not finite fails whatever the text says. Text without
    // a number also needs a raw value that is not blank; with a finite number, raw may be empty.
    const DisplayableCase cases[] = {
        {"plain number", "45.50", 45.5, "2D80", true},
        {"zero", "0", 0.0, "0000", true},
        {"empty", "", 1.0, "01", false},
        {"only blanks", "   \t\n", 1.0, "01", false},
        {"only unicode spaces", "\u00A0\u2003\u3000\u2028\u0085", 1.0, "01", false},
        {"em dash", "\u2014", std::nullopt, "00", false},
        {"em dash padded", " \u2014 ", std::nullopt, "00", false},
        {"dash", "-", std::nullopt, "00", false},
        {"double dash", "--", std::nullopt, "00", false},
        {"triple dash", "---", std::nullopt, "00", false},
        {"four dashes are text", "----", std::nullopt, "00", true},
        {"N/A", "N/A", std::nullopt, "00", false},
        {"NA", "NA", std::nullopt, "00", false},
        {"NULL", "NULL", std::nullopt, "00", false},
        {"Nil", "Nil", std::nullopt, "00", false},
        {"No Value", "No Value", std::nullopt, "00", false},
        {"Unsupported", "Unsupported", std::nullopt, "00", false},
        {"UNAVAILABLE padded", "\tUNAVAILABLE\n", std::nullopt, "00", false},
        {"nan substring", "Nano", std::nullopt, "00", false},
        {"NaN number text", "NaN", kNaN, "00", false},
        {"inf substring", "Info", std::nullopt, "00", false},
        {"Infinity", "Infinity", kInf, "00", false},
        {"text with raw", "Charging", std::nullopt, "01", true},
        {"text with blank raw", "Charging", std::nullopt, " \n", false},
        {"text with empty raw", "Charging", std::nullopt, "", false},
        {"numeric ignores raw", "12", 12.0, "", true},
        {"infinite number, fine text", "12", kInf, "01", false},
        {"negative infinite number", "12", -kInf, "01", false},
        {"NaN number, fine text", "12", kNaN, "01", false},
        {"placeholder inside longer text", "n/a yet", std::nullopt, "01", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withValue(c.value, c.numeric, c.raw).hasDisplayableValue(), c.expected) << c.label;
    }
}

// Both parts are trimmed first. An empty unit adds nothing, and a value already ending in the unit
// is left alone; otherwise one blank joins them. An empty value still gets that blank, hence " V".
TEST(SMCReadingDisplay, JoinsValueAndUnitOnce) {
    struct Case {
        std::string value, unit, expected;
    } const cases[] = {
        {" 42 ", "\u00B0C", "42 \u00B0C"},
        {"42\u00B0C", "\u00B0C", "42\u00B0C"},
        {"42", "", "42"},
        {"42", "  ", "42"},
        {"\u00A042\n", " RPM\t", "42 RPM"},
        {"1200rpm", "RPM", "1200rpm RPM"},  // the suffix test is case-sensitive
        {"", "V", " V"},
    };
    for (const auto& c : cases) {
        // numericValue stays at 45.5 in every case, which shows that the output comes from the
        // text and not from the number.
        SMCReading r = sample();
        r.value = c.value;
        r.unit = c.unit;
        EXPECT_EQ(r.displayValue(), c.expected) << '"' << c.value << "\" + \"" << c.unit << '"';
    }
}

TEST(Trimming, RemovesUnicodeSpaceAtBothEndsOnly) {
    // Mixes one-byte and multi-byte spaces at both ends, so the trim has to step over whole UTF-8
    // characters, and must keep the blank between a and b.
    EXPECT_EQ(trimmedWhitespaceAndNewlines("\u2000\u200A a b \u202F\u205F\u1680\r\n\v\f"), "a b");
    EXPECT_EQ(trimmedWhitespaceAndNewlines("\u2029x\u2028"), "x");
    // Not white space: zero-width space, em dash, and a lone lead byte.
    EXPECT_EQ(trimmedWhitespaceAndNewlines("\u200Bx"), "\u200Bx");
    EXPECT_EQ(trimmedWhitespaceAndNewlines(" \u2014 "), "\u2014");
    // The incomplete character at the end is not white space, so it also shields the blank in
    // front of it.
    EXPECT_EQ(trimmedWhitespaceAndNewlines(std::string_view("x \xC2", 3)), std::string_view("x \xC2", 3));
    // E2 80 is how the encodings of U+2000 to U+200A begin, but the third byte is absent. The
    // bytes must stay, and nothing past the given length may be read.
    EXPECT_EQ(trimmedWhitespaceAndNewlines(std::string_view("\xE2\x80", 2)), std::string_view("\xE2\x80", 2));
    EXPECT_EQ(trimmedWhitespaceAndNewlines(""), "");
}

TEST(SMCReadingEquality, ComparesAllFieldsAndNumbersNumerically) {
    const SMCReading base = sample();
    EXPECT_EQ(base, sample());
    EXPECT_EQ(base.id(), "TC0P");

    // An absent number differs from any present one, yet id() depends on the key alone and stays
    // the same.
    SMCReading absent = base;
    absent.numericValue.reset();
    EXPECT_NE(base, absent);
    EXPECT_EQ(base.id(), absent.id());

    SMCReading bothAbsent = absent;
    EXPECT_EQ(absent, bothAbsent);

    // 0.0 and -0.0 have different bits but compare equal as numbers; comparing the bytes would
    // fail here.
    SMCReading zero = base, negativeZero = base;
    zero.numericValue = 0.0;
    negativeZero.numericValue = -0.0;
    EXPECT_EQ(zero, negativeZero);

    // Each field on its own makes a difference.
    const std::function<void(SMCReading&)> changes[] = {
        [](SMCReading& r) { r.key = "TC0p"; },
        [](SMCReading& r) { r.name = "x"; },
        [](SMCReading& r) { r.category = SMCCategory::gpu; },
        [](SMCReading& r) { r.type = "flt "; },
        [](SMCReading& r) { r.value = "45.5"; },
        [](SMCReading& r) { r.numericValue = 45.25; },
        [](SMCReading& r) { r.unit = ""; },
        [](SMCReading& r) { r.raw = "2d80"; },
        [](SMCReading& r) { r.chip = "nct6798-isa-0290"; },
        [](SMCReading& r) { r.feature = "temp1"; },
    };
    // Each round starts from a fresh copy, so exactly one field differs. The reported number is
    // the zero-based position in the list above, and a new field that takes part in equality needs
    // an entry there.
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        SMCReading changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << "field " << i;
    }
}

TEST(SMCCategoryRawValues, RoundTripExactly) {
    // The rows stand in the order allSMCCategories() must return, because the loop compares by
    // position.
    const std::pair<SMCCategory, std::string_view> table[] = {
        {SMCCategory::overview, "Overview"},
        {SMCCategory::cpu, "CPU"},
        {SMCCategory::gpu, "GPU / iGPU"},
        {SMCCategory::memory, "Memory"},
        {SMCCategory::fans, "Fans"},
        {SMCCategory::battery, "Battery"},
        {SMCCategory::power, "Power"},
        {SMCCategory::voltages, "Voltages"},
        {SMCCategory::currents, "Currents"},
        {SMCCategory::storage, "Storage"},
        {SMCCategory::thermal, "Thermal Zones"},
        {SMCCategory::sensors, "Misc Sensors"},
        {SMCCategory::unknown, "Other Keys"},
    };
    // Guards the indexing below and fails when a category is added to one list only.
    ASSERT_EQ(allSMCCategories().size(), std::size(table));
    for (std::size_t i = 0; i < std::size(table); ++i) {
        EXPECT_EQ(allSMCCategories()[i], table[i].first);
        EXPECT_EQ(rawValue(table[i].first), table[i].second);
        EXPECT_EQ(smcCategoryFromRawValue(table[i].second), table[i].first);
    }
    // Parsing back is exact: wrong case, a shortened name, a trailing blank and the empty string
    // all give no category.
    for (std::string_view bad : {"thermal zones", "Thermal", "Thermal Zones ", "", "cpu"}) {
        EXPECT_FALSE(smcCategoryFromRawValue(bad).has_value()) << bad;
    }
}

// The order of both lists is fixed as well as the text, and parsing is as strict as for
// categories: "Fast" and "dynamic " are refused.
TEST(PreferenceEnums, RoundTripExactly) {
    ASSERT_EQ(allSMCSamplingRates().size(), 2u);
    EXPECT_EQ(allSMCSamplingRates()[0], SMCSamplingRate::medium);
    EXPECT_EQ(allSMCSamplingRates()[1], SMCSamplingRate::fast);
    EXPECT_EQ(rawValue(SMCSamplingRate::medium), "medium");
    EXPECT_EQ(smcSamplingRateFromRawValue("fast"), SMCSamplingRate::fast);
    EXPECT_FALSE(smcSamplingRateFromRawValue("Fast").has_value());

    ASSERT_EQ(allSMCWindowDisplayModes().size(), 2u);
    EXPECT_EQ(allSMCWindowDisplayModes()[0], SMCWindowDisplayMode::fixed);
    EXPECT_EQ(rawValue(SMCWindowDisplayMode::dynamic), "dynamic");
    EXPECT_EQ(smcWindowDisplayModeFromRawValue("fixed"), SMCWindowDisplayMode::fixed);
    EXPECT_FALSE(smcWindowDisplayModeFromRawValue("dynamic ").has_value());
}

}  // namespace
}  // namespace kelvane
