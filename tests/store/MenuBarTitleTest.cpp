// SPDX-License-Identifier: GPL-3.0-or-later
// The status-bar title and tooltip, pinning and hiding.

#include <algorithm>

#include "StoreTestSupport.h"

namespace kelvane::test {
namespace {

using MenuBarTitle = StoreOverRecordedPreferences;

TEST_F(MenuBarTitle, PinningAndHidingFollowTheirRules) {
    giveReadings(smallMachine());
    std::vector<SMCReading> all = store->readings();
    ASSERT_EQ(all.size(), 6u);
    auto key = [&](const char* k) {
        return *std::find_if(all.begin(), all.end(), [&](const SMCReading& r) { return r.key == k; });
    };

    // Pin order is the order of pinning; a seventh pin drops the oldest.
    store->setMenuBarKeys({"A", "B", "C", "D", "E", "TC0P"});
    store->toggleMenuBarReading(key("VC0C"));
    EXPECT_EQ(store->menuBarKeys(), (std::vector<std::string>{"B", "C", "D", "E", "TC0P", "VC0C"}));
    store->toggleMenuBarReading(key("TC0P"));
    EXPECT_EQ(store->menuBarKeys(), (std::vector<std::string>{"B", "C", "D", "E", "VC0C"}));

    // Hiding a pinned reading unpins it; hiding it again writes no hidden keys but still unpins.
    store->hideReading(key("VC0C"));
    EXPECT_EQ(store->hiddenKeys(), std::set<std::string>{"VC0C"});
    EXPECT_EQ(store->menuBarKeys(), (std::vector<std::string>{"B", "C", "D", "E"}));
    store->setMenuBarKeys({"VC0C"});
    const int writes = recorder->writes;
    store->hideReading(key("VC0C"));
    EXPECT_TRUE(store->menuBarKeys().empty());
    EXPECT_EQ(recorder->value("KelvaneHiddenKeys").toStringList(), QStringList{"VC0C"});
    EXPECT_EQ(recorder->writes, writes) << "only the pin entries were removed";

    // A key with white space is pinned and hidden under the trimmed key.
    SMCReading spaced = key("TC1C");
    spaced.key = " TC1C\n";
    store->toggleMenuBarReading(spaced);
    EXPECT_EQ(store->menuBarKeys(), std::vector<std::string>{"TC1C"});
    store->hideReading(spaced);
    EXPECT_TRUE(store->hiddenKeys().contains("TC1C"));

    // Unhiding everything keeps pins as they are; with nothing hidden it does nothing.
    store->unhideAllReadings();
    EXPECT_TRUE(store->hiddenKeys().empty());
    EXPECT_FALSE(recorder->value("KelvaneHiddenKeys").isValid());
    const int removals = recorder->removals;
    store->unhideAllReadings();
    EXPECT_EQ(recorder->removals, removals);
}

struct TitleCase {
    const char* name;
    std::vector<SMCReading> pinned;
    const char* title;
    const char* tooltip;
};

TEST_F(MenuBarTitle, TitleAndTooltipTexts) {
    const TitleCase cases[] = {
        {"nothing pinned", {}, "", "Kelvane - double-click up to 6 sensors to show them here"},
        {"temperature and fan",
         {reading("TC0P", "45.50", 45.5, "\u00B0C", SMCCategory::cpu, "CPU"),
          reading("F0Ac", "1200", 1200, "RPM", SMCCategory::fans, "Fan")},
         " 45.50\u00B0  1200rpm",
         "Kelvane \u2022 TC0P \u2022 CPU: 45.50 \u00B0C  |  F0Ac \u2022 Fan: 1200 RPM"},
        {"frequency and voltage",
         {reading("CF0C", "800", 800, "MHz"), reading("VC0C", "12.56", 12.56, "V")},
         " 800MHz  12.56 V",
         "Kelvane \u2022 CF0C \u2022 Sensor: 800 MHz  |  VC0C \u2022 Sensor: 12.56 V"},
        {"value already ends with its unit",
         {reading("TC0P", "45\u00B0C", 45, "\u00B0C")},
         " 45\u00B0",
         "Kelvane \u2022 TC0P \u2022 Sensor: 45\u00B0C"},
        {"long text cut to twelve characters",
         {reading("NCPU", "Intel(R) Core(TM) i7", std::nullopt, "")},
         " Intel(R) Cor",
         "Kelvane \u2022 NCPU \u2022 Sensor: Intel(R) Core(TM) i7"},
        {"cut counts user-perceived characters",
         {reading("NCPU",
                  "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301\U0001F1E9\U0001F1EA\U0001F1E9\U0001F1EAxyz",
                  std::nullopt, "")},
         " e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301\U0001F1E9\U0001F1EA\U0001F1E9\U0001F1EAxyz",
         nullptr},
        {"thirteen characters are cut",
         {reading("NCPU",
                  "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301\U0001F1E9\U0001F1EA\U0001F1E9\U0001F1EAxyzw",
                  std::nullopt, "")},
         " e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301\U0001F1E9\U0001F1EA\U0001F1E9\U0001F1EAxyz",
         nullptr},
    };
    for (const TitleCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KelvaneStore::menuBarTitle(c.pinned), c.title);
        if (c.tooltip != nullptr) {
            EXPECT_EQ(KelvaneStore::menuBarToolTip(c.pinned), c.tooltip);
        }
    }
}

TEST_F(MenuBarTitle, PinsWithoutADisplayableReadingCountAsNotPinned) {
    giveReadings(smallMachine());
    store->setMenuBarKeys({"NOPE", "TC0P"});
    EXPECT_EQ(store->menuBarTitle(), " 45.50\u00B0");
    EXPECT_EQ(store->menuBarKeys(), (std::vector<std::string>{"NOPE", "TC0P"})) << "kept until a refresh";
    store->setMenuBarKeys({"NOPE"});
    EXPECT_EQ(store->menuBarTitle(), "");
    EXPECT_EQ(store->menuBarToolTip(), "Kelvane - double-click up to 6 sensors to show them here");
}

}  // namespace
}  // namespace kelvane::test
