// SPDX-License-Identifier: GPL-3.0-or-later
// The words a user reads: Linux names what Linux has, the macOS originals stay beside them.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "store/PlatformTexts.h"

namespace kelvane {
namespace {

TEST(PlatformTexts, LinuxNamesNoMacFacilityAndKeepsTheOriginals) {
    const std::regex mac("AppleSMC|Hackintosh|HWMonitorSMC2|ioreg|menu bar|macOS|login item", std::regex::icase);
    for (const auto& row : platformTextTable()) {
        const std::string shown(platformText(row.id));
        EXPECT_EQ(shown, row.linuxText);
        EXPECT_FALSE(std::regex_search(shown, mac)) << shown;
        EXPECT_FALSE(row.linuxText.empty());
        // Only the no-sensor text has no original: macOS shows the SMC's own words there.
        EXPECT_EQ(row.macText.empty(), row.id == PlatformText::noSensorFound) << row.linuxText;
    }
    // Where nothing is found, the user is told what to do about it.
    for (const auto id : {PlatformText::noSensorFound, PlatformText::nativeFallback, PlatformText::emptyHint}) {
        EXPECT_NE(std::string(platformText(id)).find("sensors-detect"), std::string::npos);
    }
    EXPECT_EQ(platformTextTable()[1].macText, "Loaded {} HWMonitorSMC2-compatible keys");
}

}  // namespace
}  // namespace kelvane
