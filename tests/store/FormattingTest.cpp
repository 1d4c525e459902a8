// SPDX-License-Identifier: GPL-3.0-or-later
// Value normalisation, the snapshot text and the native readings' formats.
// This program runs under a German locale: none of its numbers may follow it.

#include <QLocale>
#include <QTimeZone>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>

#include "StoreTestSupport.h"
#include "store/NativeMacSupport.h"
#include "store/StoreText.h"

namespace kelvane::test {
namespace {

// Checks the texts and numbers made from raw readings: scaling and rounding by key and unit, the
// store's own digit writer against {fmt}, the exported snapshot and the rows built from native
// facts. The first test sets Qt's default locale for the rest of the process and proves that the C
// locale prints a decimal comma, so a formatter that followed either one would show up in the
// expected strings below. Most checks are tables of input and exact output; the digit writer is
// compared over a large generated set instead.
TEST(Formatting, RunsUnderAGermanLocale) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Qt's default locale and the C library's are separate settings. printf follows the C one,
    // which setDefault() does not change, so it is checked on its own.
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.2f", 3.25);
    ASSERT_STREQ(printed, "3,25") << "LC_ALL=" << (std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "")
                                  << ": the German locale is not active, so this test proves nothing";
}

// One call of normalizeValue and its outcome. Text and result are kept apart because the text is
// rounded for display while the result keeps its precision: 2.5 RPM reads "3" but stays 2.5.
struct NormalizeCase {
    const char* key;
    const char* raw;
    // Without a number the raw text is passed through as it is and no result comes back.
    std::optional<double> number;
    const char* unit;
    const char* text;
    std::optional<double> result;
};

TEST(Formatting, NormalizeValue) {
    // Scaling depends on key, unit and size together: 12564 V under B0AV becomes 12.564, yet 100 V
    // under CH0V, 150 mV under B0AV and 150 V under b0AV stay, the last because keys are
    // case-sensitive. Volts and degrees show two decimals, or none when both would be zero, so
    // 12.6 gives "12.60" and 9.996 gives "10". RPM is rounded to a whole number, and negative or
    // NaN speeds become 0. Without a unit, trailing zeros go: 2.0096 rounds to 2.010 and reads
    // "2.01".
    const NormalizeCase cases[] = {
        {"B0AV", "FF00", std::nullopt, "V", "FF00", std::nullopt},
        {"B0AV", "", 12564, "V", "12.56", 12.564},
        {"B0AV", "", 12.6, "V", "12.60", 12.6},
        {"CH0V", "", 100, "V", "100", 100},
        {"CH0V", "", 14200, "V", "14.20", 14.2},
        {"B0AC", "", -1523, "A", "-1.523", -1.523},
        {"CH0C", "", 2000, "A", "2", 2},
        {"B0PW", "", 1000, "W", "1000", 1000},
        {"B0PW", "", 4500, "W", "4.5", 4.5},
        {"CH0W", "", 4500, "W", "4500", 4500},
        {"ACPW", "", 85000, "W", "85", 85},  // an 85 W adapter in milliwatts
        {"ACPW", "", 1000, "W", "1000", 1000},
        {"ACPW", "", 60, "W", "60", 60},
        {"ACIN", "", 14200, "V", "14200", 14200},  // only the adapter's power is in milli-units
        {"PDTR", "", 85000, "W", "85000", 85000},
        {"PSTR", "", 150, "V", "150", 150},
        {"B0AV", "", 150, "mV", "150", 150},
        {"b0AV", "", 150, "V", "150", 150},
        {"F0Ac", "", -3, "RPM", "0", 0},
        {"F0Ac", "", 1234.5, "RPM", "1235", 1234.5},
        {"F0Ac", "", 2.5, "RPM", "3", 2.5},
        {"F0Ac", "", std::numeric_limits<double>::quiet_NaN(), "RPM", "0", 0},
        {"TC0P", "", 45.0, "\u00B0C", "45", 45},
        {"TC0P", "", 9.996, "\u00B0C", "10", 9.996},
        {"TC0P", "", 0.0049, "\u00B0C", "0", 0.0049},
        {"TC0P", "", -0.004, "\u00B0C", "-0", -0.004},
        {"TC0P", "", 45.678, "\u00B0C", "45.68", 45.678},
        {"TC0P", "", 12.3, "\u00B0C", "12.30", 12.3},
        {"TC0P", "", -12.345, "\u00B0C", "-12.35", -12.345},
        {"TC0P", "", 3.14159, "", "3.142", 3.14159},
        {"TC0P", "", 2.5, "", "2.5", 2.5},
        {"TC0P", "", 0.1, "", "0.1", 0.1},
        {"TC0P", "", 2.0096, "", "2.01", 2.0096},
        {"TC0P", "", 1234567.891, "", "1234567.89", 1234567.891},
    };
    for (const NormalizeCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + (c.number ? std::to_string(*c.number) : "none") + " " + c.unit);
        const auto [text, number] = KelvaneStore::normalizeValue(c.key, c.raw, c.number, c.unit);
        EXPECT_EQ(text, c.text);
        // Both must agree on having a value before either is dereferenced.
        ASSERT_EQ(number.has_value(), c.result.has_value());
        if (number) {
            EXPECT_DOUBLE_EQ(*number, *c.result);
        }
    }
}

// The store writes a reading's digits itself; they must be {fmt}'s to the last digit, ties
// included: 16-bit fixed-point values, milli-unit values, floats and the odd doubles.
TEST(Formatting, FixedDigitsAreThoseOfFmt) {
    // Picked for trouble: signed zeros, exact ties such as 2.5 at no decimals or 0.125 at two, and
    // 2.675, which is stored slightly below its text. 9.9995 can carry into a new digit,
    // 9007199254740993 has no double of its own, and 4.9e-324 is the smallest one above zero.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.5,
                                  1.5,
                                  2.5,
                                  -2.5,
                                  0.125,
                                  0.375,
                                  10.125,
                                  2.675,
                                  45.005,
                                  1e-3,
                                  4e-4,
                                  9.9995,
                                  0.0005,
                                  1e15,
                                  9007199254740993.0,
                                  1e300,
                                  4.9e-324,
                                  std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::infinity()};
    // Spans the signed and the unsigned 16-bit range. The step of 7 keeps the set small and,
    // sharing no factor with 256, still reaches each of the 256 possible fractions of raw / 256.0.
    for (int raw = -32768; raw <= 65535; raw += 7) {
        values.push_back(raw / 256.0);   // sp78
        values.push_back(raw / 4.0);     // fpe2
        values.push_back(raw / 1000.0);  // milli-units
        // Never a whole number: raw starts one short of a multiple of 7, and steps of 7 keep it
        // there.
        values.push_back(static_cast<float>(raw) / 7.0f);
    }
    // A xorshift generator with a fixed seed, so a failure comes back in the next run. The state
    // must not be zero, as it would stay zero.
    std::uint64_t state = 88172645463325252u;
    for (int i = 0; i < 10000; ++i) {  // doubles of every size
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The upper 53 bits fit a double exactly; dividing by a power of two up to 2^79 then
        // spreads the values from about 2^53 down to tiny fractions.
        const double v = std::ldexp(static_cast<double>(state >> 11), -static_cast<int>(state % 80));
        values.push_back(state % 2 ? v : -v);
    }
    int wrong = 0;
    for (const double v : values) {
        for (int precision = 0; precision <= 3; ++precision) {
            fmt::memory_buffer out;
            // Text already in the buffer must survive: the digits are appended, not written from
            // the start.
            out.append(std::string_view("x"));
            storetext::appendFixed(out, v, precision);
            // Without the L option {fmt} ignores the locale, which makes it a fit reference under
            // a German one.
            const std::string expected = "x" + fmt::format("{:.{}f}", v, precision);
            if (fmt::to_string(out) != expected && ++wrong <= 5) {
                // {:a} prints the double in hexadecimal, thus exactly, so a failing value can be
                // copied into a test. Only the first five are printed, though all are counted.
                ADD_FAILURE() << fmt::format("{:a} .{}f: {} instead of {}", v, precision, fmt::to_string(out),
                                             expected);
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(Formatting, NumericValueKeepsOnlyFiniteNumbers) {
    EXPECT_EQ(KelvaneStore::numericValue(std::nullopt), std::nullopt);
    EXPECT_EQ(KelvaneStore::numericValue(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(KelvaneStore::numericValue(-std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(KelvaneStore::numericValue(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    EXPECT_EQ(KelvaneStore::numericValue(7.0), 7.0);
    // Zero compares equal with either sign, so this shows that a zero is kept, not which sign it
    // has.
    EXPECT_EQ(KelvaneStore::numericValue(-0.0), -0.0);
}

TEST(Formatting, SnapshotText) {
    // The 900 milliseconds are cut off in the stamp, not rounded up to second 8.
    const QDateTime at(QDate(2025, 3, 3), QTime(9, 5, 7, 900), Qt::UTC);
    EXPECT_EQ(KelvaneStore::exportText({}, at).toStdString(),
              "Kelvane snapshot\nGenerated: 2025-03-03T09:05:07Z\nActive keys: 0\n");

    // The readings probe the line format. The fan's value already ends in its unit, which must not
    // appear twice; Core 10 has no unit and must get no trailing space; the type "flt " keeps its
    // own space.
    SMCReading die{"TC0D", "CPU Die", SMCCategory::cpu, "sp78", "45.50", 45.5, "\u00B0C", "2D80"};
    SMCReading fan{"F0Ac", "Fan 0", SMCCategory::fans, "fpe2", "1200 RPM", 1200, "RPM", "12C0"};
    SMCReading c10{"TC10C", "Core 10", SMCCategory::cpu, "sp78", "50", 50, "", "3200"};
    SMCReading c2{"TC2C", "Core 2", SMCCategory::cpu, "sp78", "48.25", 48.25, "\u00B0C", "3040"};
    SMCReading voltage{"VC0C", "Core Voltage", SMCCategory::voltages, "flt ", "1.25", 1.25, "V", "0000A03F"};
    // Summer time elsewhere must not matter: the stamp is UTC.
    const QDateTime local = QDateTime(QDate(2025, 7, 1), QTime(12, 0, 1), QTimeZone("Europe/Berlin"));
    // Given out of order, the lines come out sorted by key with digit runs compared as numbers, so
    // TC2C precedes TC10C. The last line has no line break after it, unlike the header of an empty
    // snapshot.
    EXPECT_EQ(KelvaneStore::exportText({c10, voltage, die, c2, fan}, local).toStdString(),
              "Kelvane snapshot\n"
              "Generated: 2025-07-01T10:00:01Z\n"
              "Active keys: 5\n"
              "\n"
              "F0Ac\tfpe2\tFan 0\t1200 RPM\tRAW=12C0\n"
              "TC0D\tsp78\tCPU Die\t45.50 \u00B0C\tRAW=2D80\n"
              "TC2C\tsp78\tCore 2\t48.25 \u00B0C\tRAW=3040\n"
              "TC10C\tsp78\tCore 10\t50\tRAW=3200\n"
              "VC0C\tflt \tCore Voltage\t1.25 V\tRAW=0000A03F");
}

TEST(Formatting, SnapshotOfAStoreUsesItsLastUpdateOrNow) {
    ManualClock clock;
    KelvaneStore store(makeMemoryPreferences(), nullptr, clock.clock(), false);
    // Nothing has been read yet, so the stamp is the clock's present time.
    EXPECT_TRUE(store.exportText().contains("Generated: 2025-03-03T09:05:07Z"));
    const ScopedSMC machine(std::make_shared<TestSMC>(smallMachine()));
    store.refresh(true);
    ASSERT_TRUE(awaitCompletion(store, true));
    // Moves the clock away from the time of the refresh; the stamp below must still show the
    // refresh.
    clock.advance(30);
    const QString text = store.exportText();
    EXPECT_TRUE(text.contains("Generated: 2025-03-03T09:05:07Z")) << text.toStdString();
    // FA0D as a signed 16-bit number is 64013 - 65536 = -1523, and in milliamperes that is the
    // -1.523 A shown.
    EXPECT_TRUE(text.contains("\nB0AC\tsi16\tBattery 0 Actual Current\t-1.523 A\tRAW=FA0D\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nVC0C\tflt \tVoltage\t1.25 V\tRAW=0000A03F")) << text.toStdString();
}

TEST(Formatting, NativeReadings) {
    NativeMacSupport::NativeFacts facts;
    facts.processorName = "Intel(R) Core(TM) i7-13800H";
    facts.architecture = "x86_64";
    facts.activeProcessorCount = 8;
    facts.physicalMemory = 17179869184ull;
    facts.thermalState = NativeMacSupport::ThermalState::fair;
    facts.lowPowerMode = true;
    const std::vector<SMCReading> all = NativeMacSupport::readings(facts);
    // The order of the rows is part of the result. Rows that are plain text carry no number, and
    // the last field may differ from the value shown: 17179869184 bytes divided by 2^30 is 16.0
    // GB, with the byte count kept as raw.
    const std::vector<SMCReading> expected = {
        {"NCPU", "CPU Model", SMCCategory::cpu, "native", "Intel(R) Core(TM) i7-13800H", std::nullopt, "",
         "Intel(R) Core(TM) i7-13800H"},
        {"NARC", "Architecture", SMCCategory::cpu, "native", "x86_64", std::nullopt, "", "x86_64"},
        {"NCOR", "Active CPU Cores", SMCCategory::cpu, "native", "8", 8.0, "", "8.0"},
        {"NRAM", "Physical Memory", SMCCategory::memory, "native", "16.0", 16.0, "GB", "17179869184"},
        {"NTHR", "Thermal State", SMCCategory::thermal, "native", "Fair", std::nullopt, "", "Fair"},
        {"NLPM", "Low Power Mode", SMCCategory::power, "native", "Enabled", std::nullopt, "", "Enabled"},
    };
    EXPECT_EQ(all, expected);

    // 15.5 GiB as Linux reports usable memory; no name, no count, no memory.
    facts.physicalMemory = 16642998272ull;
    // Row 3 is the memory: 16642998272 / 2^30 is exactly 15.5.
    EXPECT_EQ(NativeMacSupport::readings(facts)[3].value, "15.5");
    NativeMacSupport::NativeFacts bare;
    bare.architecture = "aarch64";
    const std::vector<SMCReading> few = NativeMacSupport::readings(bare);
    // The size is asserted before the rows are indexed. Architecture and thermal state remain; the
    // latter has a row even when its state was never set.
    ASSERT_EQ(few.size(), 2u);  // and no low-power row that nothing answered
    EXPECT_EQ(few[0].key, "NARC");
    EXPECT_EQ(few[1].value, "Unknown");
    // Low power mode has three states: unset gives no row, while false is an answer and gives
    // "Disabled".
    bare.lowPowerMode = false;
    ASSERT_EQ(NativeMacSupport::readings(bare).size(), 3u);
    EXPECT_EQ(NativeMacSupport::readings(bare)[2].value, "Disabled");
}

}  // namespace
}  // namespace kelvane::test
