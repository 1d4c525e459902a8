// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's pure derivations: visible readings, sections and their order, row texts, footer steps.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "panel/FooterModel.h"
#include "panel/SensorRowText.h"
#include "panel/SensorSections.h"
#include "store/NativeMacSupport.h"
#include "store/SnapshotFormats.h"

namespace kelvane {
namespace {

// The defaults make a reading that counts as displayable, so a test names only the fields it is
// about. The parameter order is not the struct's: the type comes last here but fourth in
// SMCReading, before the value, so the initializer must keep the struct's order.
SMCReading reading(std::string key, std::string name, SMCCategory category = SMCCategory::cpu, std::string value = "42",
                   std::optional<double> number = 42.0, std::string unit = "°C", std::string type = "sp78") {
    return SMCReading{std::move(key),   std::move(name), category,        std::move(type),
                      std::move(value), number,          std::move(unit), "2A00"};
}

// The visible readings of the section with this id, ordered.
std::vector<SMCReading> sectionOf(std::string_view id, const std::vector<SMCReading>& visible) {
    // Looks the section up in the real table, then leaves both the choice of readings and their
    // sorting to sectionReadings. The tests therefore see the same order as the panel.
    for (const auto& section : sensorSectionTable()) {
        if (section.id == id) return sectionReadings(section, visible);
    }
    // ADD_FAILURE is used because the fatal ASSERT macros only compile in functions returning
    // void. The test fails but goes on with an empty list.
    ADD_FAILURE() << "no section " << id;
    return {};
}

// Comparing keys instead of whole readings keeps the order under test readable in a failure
// message.
std::vector<std::string> keysOf(const std::vector<SMCReading>& readings) {
    std::vector<std::string> keys;
    for (const auto& r : readings) keys.push_back(r.key);
    return keys;
}

// Used where the expected order follows from the names, so the keys would say little.
std::vector<std::string> namesOf(const std::vector<SMCReading>& readings) {
    std::vector<std::string> names;
    for (const auto& r : readings) names.push_back(r.name);
    return names;
}

TEST(VisibleReadings, KeepsDisplayableUnhiddenReadingsInStoreOrder) {
    // Seven readings, two of them not displayable: TNAN has no number, and TINF has a harmless
    // text "1" but an infinite number, so the text alone does not decide.
    const std::vector<SMCReading> readings = {
        reading("TC0P", "CPU Proximity"),
        reading("TB0T", "Battery", SMCCategory::battery),
        reading("TNAN", "Broken", SMCCategory::cpu, "nan", std::nullopt),
        reading("TINF", "Infinite", SMCCategory::cpu, "1", std::numeric_limits<double>::infinity()),
        reading("tc0p", "lower-case twin"),
        reading("VD0R", "Voltage", SMCCategory::voltages),
        reading("ORIG", "Overview", SMCCategory::overview),
    };
    // One entry hides a reading, one differs from a key only by case and one matches nothing at
    // all, which must have no effect.
    const std::set<std::string> hidden = {"TB0T", "TC0p", "NONE"};
    const auto visible = visibleReadings(readings, hidden);
    // Hidden keys match exactly: "TC0p" hides neither "TC0P" nor "tc0p".
    EXPECT_EQ(keysOf(visible), (std::vector<std::string>{"TC0P", "tc0p", "VD0R", "ORIG"}));
    // Seven readings less one hidden and two not displayable leave four. ORIG is counted although
    // its category belongs to no section, so this count can exceed the number of rows listed.
    EXPECT_EQ(visibleReadingCount(readings, hidden), 4u);
    EXPECT_TRUE(visibleReadings({}, hidden).empty());
}

TEST(SectionModels, CollectCategoriesIntoEightSectionsInTableOrder) {
    struct Case {
        SMCCategory category;
        std::optional<std::string> section;
    };
    // Eleven categories share eight sections: power also takes currents and battery, and thermal
    // also takes sensors. The last two categories belong to no section, so their readings are left
    // out.
    const Case cases[] = {
        {SMCCategory::cpu, "cpu"},
        {SMCCategory::gpu, "graphics"},
        {SMCCategory::memory, "memory"},
        {SMCCategory::storage, "storage"},
        {SMCCategory::fans, "fans"},
        {SMCCategory::voltages, "voltages"},
        {SMCCategory::power, "power"},
        {SMCCategory::currents, "power"},
        {SMCCategory::battery, "power"},
        {SMCCategory::thermal, "thermal"},
        {SMCCategory::sensors, "thermal"},
        {SMCCategory::overview, std::nullopt},
        {SMCCategory::unknown, std::nullopt},
    };
    for (const auto& c : cases) {
        // A single reading per pass means that whatever section appears can only come from the
        // category being tried.
        const auto sections = sectionModels({reading("K000", "Sensor", c.category)}, {});
        if (c.section) {
            // Fatal, since the next line indexes the first section.
            ASSERT_EQ(sections.size(), 1u) << rawValue(c.category);
            EXPECT_EQ(sections[0].id, *c.section) << rawValue(c.category);
        } else {
            EXPECT_TRUE(sections.empty()) << rawValue(c.category);
        }
    }

    // Table order whatever the store order; empty sections are left out.
    const auto sections =
        sectionModels({reading("TS0P", "Misc", SMCCategory::sensors), reading("IB0R", "Current", SMCCategory::currents),
                       reading("TG0P", "GPU", SMCCategory::gpu), reading("PSTR", "Power", SMCCategory::power),
                       reading("TC0P", "CPU", SMCCategory::cpu)},
                      {});
    std::vector<std::string> ids;
    for (const auto& s : sections) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"cpu", "graphics", "power", "thermal"}));
    // Readings of two categories are sorted together inside the shared section. Here "Current"
    // comes before "Power" by name.
    EXPECT_EQ(keysOf(sections[2].readings), (std::vector<std::string>{"IB0R", "PSTR"}));
    EXPECT_EQ(sections[2].title, "POWER / BATTERY");
    EXPECT_EQ(sections[2].subtitle, "Power, current and battery keys");
    EXPECT_EQ(sections[2].icon, "bolt.fill");
    EXPECT_EQ(sections[2].accent, AccentColor::yellow);
    EXPECT_EQ(sections[3].title, "THERMAL ZONES");
}

TEST(SectionModels, SnapshotsNameTheSectionThePanelShowsAReadingIn) {
    // Compares the snapshot's mapping with the section table itself, not with a list of literals,
    // so changing one without the other fails here. Walking every category also covers the ones
    // that have no section.
    for (SMCCategory category : allSMCCategories()) {
        SCOPED_TRACE(std::string(rawValue(category)));
        std::optional<std::string_view> shownIn;
        for (const SensorSection& section : sensorSectionTable()) {
            if (std::find(section.categories.begin(), section.categories.end(), category) != section.categories.end())
                shownIn = section.id;
        }
        if (shownIn) {
            EXPECT_EQ(snapshotSection(category), *shownIn);
        } else {
            EXPECT_EQ(snapshotSection(category), "") << "a ninth section the panel does not have";
        }
    }
}

TEST(SectionModels, HiddenAndEmptyReadingsKeepNoSectionAlive) {
    // The two GPU readings fail in different ways: one has a number but only blanks as its value
    // text, the other has text but no number. Either is enough to keep a reading out, so the GPU
    // section never appears.
    const std::vector<SMCReading> readings = {
        reading("TC0P", "CPU Proximity"),
        reading("TG0P", "GPU", SMCCategory::gpu, "  ", 1.0),
        reading("TG0D", "GPU Die", SMCCategory::gpu, "n/a", std::nullopt),
        reading("F0Ac", "Fan", SMCCategory::fans),
    };
    const auto sections = sectionModels(readings, {"F0Ac"});
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].id, "cpu");
    // With both displayable readings hidden, only the two GPU readings are left, and they cannot
    // open a section.
    EXPECT_TRUE(sectionModels(readings, {"F0Ac", "TC0P"}).empty());
    // Unhiding brings the reading back in its place.
    EXPECT_EQ(sectionModels(readings, {}).size(), 2u);
}

TEST(SortPriority, TakesTheFirstKeywordOfKeyAndName) {
    struct Case {
        std::string key;
        std::string name;
        int priority;
    };
    // Keywords are found in the key or the name, in any case and inside words: "Encore" counts as
    // core. When several match, the lowest number wins whatever their place in the text, so
    // "package proximity" gives 0 and not 1, and "CPU Core Voltage" gives 2 and not 5. Without a
    // keyword the result is 20, which sorts last; "PCOR" is one letter short of core.
    const Case cases[] = {
        {"TC0P", "CPU Proximity", 0},
        {"TC0P", "Core Proximity", 0},
        {"TCXC", "CPU PACKAGE", 1},
        {"TC1C", "CPU Core 1", 2},
        {"TCSA", "Encore sensor", 2},
        {"TC0D", "CPU Diode", 3},
        {"FAN0", "Left side", 4},
        {"F0Ac", "Fan 0 actual", 4},
        {"VC0C", "CPU Core Voltage", 2},
        {"VD0R", "Mainboard Voltage", 5},
        {"PC0C", "PECI CPU", 20},
        {"PCOR", "Power", 20},
        {"CORE", "x", 2},
        {"TPRO", "package proximity", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sortPriority(reading(c.key, c.name)), c.priority) << c.key << " " << c.name;
    }
}

TEST(SectionOrder, PriorityThenNaturalNameOrder) {
    const auto visible =
        visibleReadings({reading("TC1C", "CPU Core 10"), reading("PC0C", "PECI CPU"), reading("TC0C", "CPU Core 2"),
                         reading("TCXC", "CPU Package"), reading("TC0P", "CPU Proximity")},
                        {});
    // The priorities are 0, 1, 2, 2 and 20. The two cores tie, so their names decide: 2 comes
    // before 10 by value, where a plain string comparison would put "10" first.
    EXPECT_EQ(namesOf(sectionOf("cpu", visible)),
              (std::vector<std::string>{"CPU Proximity", "CPU Package", "CPU Core 2", "CPU Core 10", "PECI CPU"}));

    // Case is ignored and digit runs compare by value; keys play no part.
    const auto misc = visibleReadings(
        {reading("Ta02", "board 10", SMCCategory::thermal), reading("Ta01", "Board 9", SMCCategory::thermal),
         reading("Ta00", "airflow", SMCCategory::sensors)},
        {});
    // A case-sensitive comparison would put "Board 9" ahead of "airflow", since capitals sort
    // before small letters.
    EXPECT_EQ(namesOf(sectionOf("thermal", misc)), (std::vector<std::string>{"airflow", "Board 9", "board 10"}));
}

TEST(SectionOrder, EqualReadingsKeepStoreOrder) {
    // Same name and same priority, so the sort finds no difference between the three.
    const std::vector<SMCReading> forward = {reading("TA0P", "Ambient", SMCCategory::thermal),
                                             reading("TA1P", "Ambient", SMCCategory::thermal),
                                             reading("TA2P", "Ambient", SMCCategory::thermal)};
    EXPECT_EQ(keysOf(sectionOf("thermal", forward)), (std::vector<std::string>{"TA0P", "TA1P", "TA2P"}));
    // The reversed input tells a stable sort from one that falls back on the key: a key tie-break
    // would give TA0P first both times.
    const std::vector<SMCReading> backward(forward.rbegin(), forward.rend());
    EXPECT_EQ(keysOf(sectionOf("thermal", backward)), (std::vector<std::string>{"TA2P", "TA1P", "TA0P"}));
}

TEST(RowText, RowName) {
    struct Case {
        std::string key;
        std::string name;
        std::string expected;
    };
    // The name is trimmed first, and only a name that is blank at that point falls back to the
    // key. The replacements are case-sensitive and work inside words: "SubTotalPower" loses its
    // middle. "Intel" goes only together with the space after it, so "IntelGPU" stays whole.
    const Case cases[] = {
        {"TC0P", "  CPU Proximity \n", "CPU Proximity"},
        {"TC0P", " \t ", "TC0P"},
        {"TC0P", "CPU Temperature", "CPU Temp"},
        {"TC0P", "Temperatures", "Temps"},
        {"TC0P", "temperature", "temperature"},
        {"PCPT", "Intel CPU Package Total", "CPU Package"},
        {"PSTR", "SubTotalPower", "SubPower"},
        {"PCTR", "IntelGPU", "IntelGPU"},
        // Nothing left after the removals: the key is not used a second time.
        {"PCTR", "Intel Total", ""},
    };
    for (const auto& c : cases) {
        // The quotes make leading and trailing blanks visible in a failure message.
        EXPECT_EQ(rowName(reading(c.key, c.name)), c.expected) << "'" << c.name << "'";
    }
}

TEST(RowText, MetadataLine) {
    struct Case {
        std::string type;
        SMCCategory category;
        std::string unit;
        std::string expected;
    };
    // The type is used untrimmed, so "flt " leaves two spaces before the bullet, while the unit is
    // trimmed. An empty type is replaced by the category's title, and a blank unit drops the
    // bullet as well.
    const Case cases[] = {
        {"sp78", SMCCategory::cpu, "°C", "sp78 \u2022 °C"},
        {"flt ", SMCCategory::power, " W ", "flt  \u2022 W"},
        {"ui8 ", SMCCategory::sensors, "", "ui8 "},
        {"", SMCCategory::thermal, "  ", "Thermal Zones"},
        {"", SMCCategory::gpu, "MHz", "GPU / iGPU \u2022 MHz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(metadataLine(reading("K000", "x", c.category, "1", 1.0, c.unit, c.type)), c.expected);
    }
}

TEST(RowText, ChipLineSaysTheChipAndWhereItSits) {
    // Worked for 00c3: the bus is 00, and c3 is 195, which gives device 195 / 8 = 24, written 18
    // in hex, and function 3. ISA addresses lose their leading zeros, ACPI and virtual chips lose
    // their number, and a string without a known bus is returned as it stands.
    const std::pair<const char*, const char*> cases[] = {
        {"nct6798-isa-0290", "nct6798 \u00B7 ISA 0x290"},
        {"coretemp-isa-0000", "coretemp \u00B7 ISA 0x0"},
        // libsensors packs a PCI address as bus << 8 | device << 3 | function.
        {"k10temp-pci-00c3", "k10temp \u00B7 PCI 00:18.3"},
        {"nvme-pci-0100", "nvme \u00B7 PCI 01:00.0"},
        {"lm75-i2c-1-48", "lm75 \u00B7 I2C 1 0x48"},
        {"corsaircpro-hid-1-3", "corsaircpro \u00B7 USB 1-3"},
        {"acpitz-acpi-0", "acpitz \u00B7 ACPI"},
        {"dell_smm-virtual-0", "dell_smm \u00B7 virtual"},
        {"drivetemp-scsi-0-0", "drivetemp \u00B7 SCSI 0 0"},
        // A prefix with dashes of its own: the bus is found from the end.
        {"my-chip-isa-0a30", "my-chip \u00B7 ISA 0xa30"},
        {"nobus", "nobus"},
        {"", ""},
    };
    for (const auto& [chip, line] : cases) EXPECT_EQ(chipLine(chip), line) << chip;

    // The initializer stops before chip and feature, which stay empty. The chip is not worked out
    // from the part of the key before the slash, so readingChip has nothing to give until the
    // field is set.
    SMCReading fan{"nct6798-isa-0290/fan2", "CPU Fan", SMCCategory::fans, "", "812", 812.0, "RPM", "812"};
    EXPECT_EQ(readingChip(fan), "");
    EXPECT_EQ(keyBadgeText(fan), fan.key) << "no feature: the key";
    fan.chip = "nct6798-isa-0290";
    fan.feature = "fan2";
    EXPECT_EQ(readingChip(fan), "nct6798-isa-0290");
    EXPECT_EQ(keyBadgeText(fan), "fan2");
}

TEST(RowText, RowValue) {
    struct Case {
        std::string value;
        std::string unit;
        std::string expected;
    };
    // A unit already in the value is not added twice, and °C shrinks to a bare degree sign. RPM
    // turns to small letters only after a space, so "1200RPM" stays, whereas MHz gets its space
    // inserted. Pairs of spaces become one in a single pass, so three spaces end as two.
    const Case cases[] = {
        {"45.50", "°C", "45.50°"},   {"45.50 °C", "", "45.50°"}, {"45.50°C", "°C", "45.50°"},
        {"1200", "RPM", "1200 rpm"}, {"1200RPM", "", "1200RPM"}, {"800MHz", "", "800 MHz"},
        {"800", "MHz", "800 MHz"},   {"12.56", "V", "12.56 V"},  {"a   b", "", "a  b"},
        {"  7  ", " W ", "7 W"},
    };
    for (const auto& c : cases) {
        // The number is 1.0 in every case, which shows that the row text comes from the value
        // string alone.
        EXPECT_EQ(rowValue(reading("K000", "x", SMCCategory::cpu, c.value, 1.0, c.unit)), c.expected)
            << "'" << c.value << "' '" << c.unit << "'";
    }
}

TEST(RowText, BackgroundToolTipAndCount) {
    const QColor accent = accentColor(AccentColor::cyan);
    const auto pinned = rowBackgroundColors(true, accent);
    ASSERT_EQ(pinned.size(), 3u);
    // rgb() leaves the alpha out, so colour and opacity are checked separately.
    EXPECT_EQ(pinned[0].rgb(), accentColor(AccentColor::red).rgb());
    // The tolerance leaves room for an alpha rounded to 8 bits, which can be off by up to half of
    // 1/255, about 0.002.
    EXPECT_NEAR(pinned[0].alphaF(), 0.155, 0.003);
    EXPECT_EQ(pinned[1].rgb(), accent.rgb());
    EXPECT_NEAR(pinned[1].alphaF(), 0.11, 0.003);
    EXPECT_EQ(pinned[2].rgb(), QColor(Qt::black).rgb());
    EXPECT_NEAR(pinned[2].alphaF(), 0.22, 0.003);
    const auto plain = rowBackgroundColors(false, accent);
    // An unpinned row has one colour fewer, which the model tests use to recognise a pinned row.
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].rgb(), QColor(Qt::white).rgb());
    EXPECT_NEAR(plain[0].alphaF(), 0.05, 0.003);
    EXPECT_NEAR(plain[1].alphaF(), 0.2, 0.003);

    EXPECT_EQ(rowToolTip(true), "Double-click to remove this reading from the tray");
    EXPECT_EQ(rowToolTip(false), "Double-click to show this reading in the tray");
    EXPECT_EQ(sectionCountText(0), "0");
    // Large counts are written without a thousands separator.
    EXPECT_EQ(sectionCountText(12345), "12345");
}

TEST(Footer, TogglesAndHeightSteps) {
    EXPECT_EQ(footer::toggled(SMCWindowDisplayMode::fixed), SMCWindowDisplayMode::dynamic);
    // Two toggles must lead back to the start, since each setting has only two positions in the
    // footer.
    EXPECT_EQ(footer::toggled(footer::toggled(SMCWindowDisplayMode::fixed)), SMCWindowDisplayMode::fixed);
    EXPECT_EQ(footer::toggled(SMCSamplingRate::medium), SMCSamplingRate::fast);
    EXPECT_EQ(footer::toggled(SMCSamplingRate::fast), SMCSamplingRate::medium);

    // A step down is 80 and a step up is 96. No bounds are applied here; the store keeps the
    // height in range.
    EXPECT_EQ(footer::decreasedHeight(690), 610);
    EXPECT_EQ(footer::increasedHeight(690), 786);
    // Different steps: down then up ends 16 higher.
    EXPECT_EQ(footer::increasedHeight(footer::decreasedHeight(700)), 716);
    EXPECT_EQ(footer::resetHeight, 690);
}

TEST(Footer, HeightReadoutTruncates) {
    struct Case {
        double height;
        std::string expected;
    };
    // Truncation shows as 689.9 giving 689. The value 1e30 lies far beyond every built-in integer
    // type, where a cast would be undefined, so the readout must print the double's exact whole
    // value. Infinity and NaN have no whole value and read as "0".
    const Case cases[] = {
        {690, "690"},
        {689.9, "689"},
        {560.5, "560"},
        {0.4, "0"},
        // Heights are used as read from the preferences: huge or odd values must not break the readout.
        {1e30, "1000000000000000019884624838656"},
        {std::numeric_limits<double>::infinity(), "0"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(footer::heightReadout(c.height), c.expected) << c.height;
}

TEST(Footer, ToolTips) {
    // The argument is true for the dynamic mode. PanelModelTest expects the same sentence from the
    // model after switching to it.
    EXPECT_EQ(footer::windowModeToolTip(true),
              "Expands only the window height to show more keys, limited by the current screen visible area.");
    EXPECT_EQ(footer::windowModeToolTip(false), "Keeps the window at the compact standard size.");
    EXPECT_EQ(footer::samplingToolTip(), "On: fast 1s sampling. Off: medium 3s sampling.");
    EXPECT_EQ(footer::loginToolTip(), "Start Kelvane at login, or stop doing so.");
}

}  // namespace
}  // namespace kelvane
