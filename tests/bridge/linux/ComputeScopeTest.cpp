// SPDX-License-Identifier: GPL-3.0-or-later
// Which inputs a configuration's computes may change: never one it does change (the trees'
// tests hold every value against `sensors -u`), and when in doubt, every input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bridge/linux/ComputeScope.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

TEST(ComputeScope, NamesTheInputsOfTheChipsItsComputesReach) {
    const auto scope = ComputeScope::ofTexts({
        "# compute in9 @*2, @/2\n"
        "chip \"it87-*\" \"it8728-isa-*\" \\\n"
        "     \"w83627ehf-*\"\n"
        "    label in2 \"compute in3\"\n"
        "    compute in2 @*4, @/4\n"
        "chip \"*-pci-*\"\n"
        "    compute \"temp1\" @+1, @-1\n"
        "chip \"nct6798\"\n"
        "    compute in7 (@*2), @/2  # halved by the board\n",
        "chip \"lm75-*\"\n    compute temp2 @-3, @+3\n",
    });
    const struct {
        const char* chip;
        const char* feature;
        bool may;
    } cases[] = {
        {"it8728", "in2", true},      {"it87", "in2", true},        {"w83627ehf", "in2", true},
        {"it8728", "in3", false},     {"it8728", "in9", false},     {"nct6775", "in2", false},
        {"k10temp", "temp1", true},   {"amdgpu", "temp1", true},    {"k10temp", "temp2", false},
        {"nct6798", "in7", true},     {"nct6798", "in2", false},    {"lm75", "temp2", true},
        {"pkg-temp-0", "in2", false}, {"it8728", "compute", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope.mayCompute(c.chip, c.feature), c.may) << c.chip << " " << c.feature;
    // A prefix with dashes of its own is taken as matching anything it begins.
    EXPECT_TRUE(ComputeScope::ofTexts({"chip \"pkg-temp-0-virtual-*\"\ncompute temp1 @, @\n"})
                    .mayCompute("pkg-temp-0", "temp1"));
}

TEST(ComputeScope, WhatItCannotReadMakesEveryInputOneThatMay) {
    for (const char* text : {
             "compute in0 @*2, @/2\n",                   // before any chip
             "chip \"it87-*\"\n    label in0 \"open\n",  // a string left open
             "chip \"it87-*\"\n    compute (in0) @, @\n",
         }) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(ComputeScope::ofTexts({"chip \"lm75-*\"\n", text}).mayCompute("nct6798", "in0"));
    }
    // An escaped pattern: any chip.
    EXPECT_TRUE(ComputeScope::ofTexts({"chip \"it\\\"87-*\"\ncompute in0 @, @\n"}).mayCompute("nct6798", "in0"));
    EXPECT_FALSE(ComputeScope().mayCompute("it87", "in0"));
    EXPECT_TRUE(ComputeScope::everything().mayCompute("it87", "in0"));
    EXPECT_TRUE(ComputeScope::ofFiles({"/nonexistent/sensors3.conf"}).mayCompute("it87", "in0"));
    EXPECT_TRUE(ComputeScope::ofFiles({"/dev/null"}).mayCompute("it87", "in0")) << "not a regular file";
}

TEST(ComputeScope, TheSystemsFilesAreThoseLibsensorsReads) {
    std::string name = (fs::temp_directory_path() / "kelvane-etc-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    const fs::path etc = name;
    const auto write = [](const fs::path& p) { std::ofstream(p) << "chip \"it87-*\"\n"; };
    EXPECT_TRUE(ComputeScope::systemFiles(etc).empty());
    write(etc / "sensors.conf");
    EXPECT_EQ(ComputeScope::systemFiles(etc), std::vector<std::string>{(etc / "sensors.conf").string()});
    write(etc / "sensors3.conf");
    fs::create_directories(etc / "sensors.d" / "a-folder");
    write(etc / "sensors.d" / "board.conf");
    write(etc / "sensors.d" / ".hidden");
    auto files = ComputeScope::systemFiles(etc);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{(etc / "sensors.d" / "board.conf").string(),
                                               (etc / "sensors3.conf").string()}));
    fs::remove_all(etc);
}

}  // namespace
}  // namespace kelvane
