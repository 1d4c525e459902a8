// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <climits>

#include "RecordingFramework.h"
#include "shell/PopoverSizing.h"

namespace kelvane::testing {
namespace {

std::vector<SMCReading> readingsIn(std::vector<std::pair<SMCCategory, int>> groups) {
    std::vector<SMCReading> out;
    int n = 0;
    for (const auto& [category, count] : groups)
        for (int i = 0; i < count; ++i) out.push_back(reading("K" + std::to_string(n++), category));
    return out;
}

TEST(CalculatedPopoverSize, FollowsScreenManualHeightModeAndVisibleReadings) {
    const auto mode = SMCWindowDisplayMode::dynamic;
    const auto fixed = SMCWindowDisplayMode::fixed;
    const QRect laptop(0, 25, 1440, 875);
    struct Case {
        const char* what;
        std::optional<QRect> screen;
        double manual;
        SMCWindowDisplayMode mode;
        std::vector<SMCReading> readings;
        std::set<std::string> hidden;
        QSizeF expected;
    };
    std::vector<SMCReading> withEmpty = readingsIn({{SMCCategory::cpu, 12}});
    withEmpty.push_back(reading("TEMP", SMCCategory::thermal, "", std::nullopt));  // no real value
    const std::vector<Case> cases = {
        {"fixed, 690 on 1440 x 875", laptop, 690, fixed, {}, {}, {462, 690}},
        {"manual 400 is raised", laptop, 400, fixed, {}, {}, {462, 560}},
        {"manual 2000 is cut to H - 80", laptop, 2000, fixed, {}, {}, {462, 795}},
        {"short screen: never below 560", QRect(0, 0, 1024, 600), 690, fixed, {}, {}, {462, 560}},
        {"work area shorter than the least height: the work area wins",
         QRect(0, 0, 960, 512),
         690,
         fixed,
         {},
         {},
         {462, 512}},
        {"dynamic on a short work area",
         QRect(0, 0, 960, 512),
         560,
         mode,
         readingsIn({{SMCCategory::cpu, 30}}),
         {},
         {462, 512}},
        {"work area narrower than the least width", QRect(0, 0, 400, 875), 690, fixed, {}, {}, {400, 690}},
        {"visible width 500", QRect(0, 0, 500, 875), 690, fixed, {}, {}, {420, 690}},
        {"visible width 542", QRect(0, 0, 542, 875), 690, fixed, {}, {}, {462, 690}},
        {"visible width 520", QRect(0, 0, 520, 875), 690, fixed, {}, {}, {440, 690}},
        {"fixed ignores the readings", laptop, 690, fixed, readingsIn({{SMCCategory::cpu, 40}}), {}, {462, 690}},
        {"dynamic, 3 categories, 12 readings: 996 cut to 795",
         laptop,
         690,
         mode,
         readingsIn({{SMCCategory::cpu, 4}, {SMCCategory::fans, 4}, {SMCCategory::gpu, 4}}),
         {},
         {462, 795}},
        {"dynamic, 1 category, 2 readings: 402, manual wins",
         laptop,
         690,
         mode,
         readingsIn({{SMCCategory::cpu, 2}}),
         {},
         {462, 690}},
        {"dynamic content between floor and ceiling",
         QRect(0, 0, 1920, 1200),
         560,
         mode,
         readingsIn({{SMCCategory::cpu, 8}, {SMCCategory::fans, 2}}),
         {},
         {462, 246 + 124 + 470}},
        {"power, currents, battery count as three; overview and unknown count",
         QRect(0, 0, 1920, 2000),
         560,
         mode,
         readingsIn({{SMCCategory::power, 1},
                     {SMCCategory::currents, 1},
                     {SMCCategory::battery, 1},
                     {SMCCategory::overview, 1},
                     {SMCCategory::unknown, 1}}),
         {},
         {462, 246 + 5 * 62 + 5 * 47}},
        {"hidden and empty readings do not count",
         QRect(0, 0, 1920, 2000),
         560,
         mode,
         withEmpty,
         {"K0", "K1"},
         {462, 246 + 62 + 47 * 10}},
        {"no screen, fixed", std::nullopt, 690, fixed, {}, {}, {420, 560}},
        {"no screen, dynamic", std::nullopt, 690, mode, readingsIn({{SMCCategory::cpu, 30}}), {}, {420, 560}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(calculatedPopoverSize(c.screen, c.manual, c.mode, c.readings, c.hidden), c.expected) << c.what;
    }
}

TEST(PopoverOrigin, HangsBelowTheIconAndStaysOnScreen) {
    const QRect screen(0, 0, 1280, 1024);
    struct Case {
        const char* what;
        QRect anchor;
        QSize size;
        QRect available;
        QPoint expected;
    };
    const std::vector<Case> cases = {
        {"centred under an icon in the middle", QRect(600, 0, 22, 22), {462, 690}, screen, {380, 22}},
        {"pushed left at the right edge", QRect(1257, 1, 22, 22), {462, 54}, screen, {818, 23}},
        {"pushed right at the left edge", QRect(2, 0, 22, 22), {462, 690}, screen, {0, 22}},
        {"above a bottom panel", QRect(1250, 1000, 22, 22), {462, 690}, screen, {818, 310}},
        {"below the work area's top", QRect(600, 0, 22, 22), {462, 690}, QRect(0, 30, 1280, 994), {380, 30}},
        {"too tall: kept inside", QRect(600, 400, 22, 22), {462, 900}, QRect(0, 0, 1280, 1024), {380, 124}},
        {"second screen", QRect(2500, 0, 22, 22), {462, 690}, QRect(1280, 0, 1920, 1080), {2280, 22}},
        // A host may send any point; the far ends of the int range must not wrap round.
        {"point at the far left", QRect(QPoint(INT_MIN, 0), QPoint(INT_MIN, 0)), {462, 690}, screen, {0, 1}},
        {"point at the far right", QRect(QPoint(INT_MAX, 5), QPoint(INT_MAX, 5)), {462, 690}, screen, {818, 6}},
        {"point far above", QRect(QPoint(600, INT_MIN), QPoint(600, INT_MIN)), {462, 690}, screen, {369, 0}},
        {"point far below", QRect(QPoint(600, INT_MAX), QPoint(600, INT_MAX)), {462, 690}, screen, {369, 334}},
    };
    for (const Case& c : cases) EXPECT_EQ(popoverOrigin(c.anchor, c.size, c.available), c.expected) << c.what;
}

}  // namespace
}  // namespace kelvane::testing
