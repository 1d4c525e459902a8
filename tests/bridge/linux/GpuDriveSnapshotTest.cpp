// SPDX-License-Identifier: GPL-3.0-or-later
// `kelvane --snapshot` as a whole process with the stand-in NVIDIA library (found through
// LD_LIBRARY_PATH) and UDisks2 played on a private system bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "PrivateSystemBus.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

const char* const kGpus = R"(gpu 00000000:01:00.0 NVIDIA GeForce RTX 3080
0 temp 45
0 fans 2
0 fan0 30
0 fan1 35
0 power 215500
gpu 00000000:21:00.0 NVIDIA RTX A2000
1 temp 38
1 fans 1
1 fan0 40
1 power 61250
)";

const char* const kDrives = R"({"drives": [
 {"id": "Samsung_SSD_870_EVO_1TB_S6PUNX0T123456A", "model": "Samsung SSD 870 EVO 1TB", "serial": "S6PUNX0T123456A",
  "wwn": "0x5002538F4221ABCD", "device": "kelvanetestsdx", "kelvin": 311.15, "updated_ago": 5},
 {"id": "WDC_WD40EFRX_68N32N0_WD_WCC7K1234567", "model": "WDC WD40EFRX-68N32N0", "serial": "WD-WCC7K1234567",
  "device": "kelvanetestsdy", "kelvin": 308.15, "updated_ago": 60}]})";

class GpuDriveSnapshot : public ::testing::Test {
protected:
    void SetUp() override { setScene(kGpus); }

    void setScene(const std::string& text) {
        std::ofstream(bus_.dir() + "/nvml.next") << text;
        std::filesystem::rename(bus_.dir() + "/nvml.next", bus_.dir() + "/nvml");
    }

    // Its output, and how long it took.
    std::pair<std::string, std::chrono::steady_clock::duration> kelvane(const std::string& arguments) {
        const std::string command = "QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH='" KELVANE_NVML_STANDIN_DIR
                                    "/full' KELVANE_NVML_STANDIN='" +
                                    bus_.dir() + "/nvml' DBUS_SYSTEM_BUS_ADDRESS='" + bus_.address() +
                                    "' '" KELVANE_EXECUTABLE "' " + arguments;
        const auto started = std::chrono::steady_clock::now();
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
            EXPECT_EQ(::pclose(p), 0) << command;
        }
        return {out, std::chrono::steady_clock::now() - started};
    }

    // key -> the rest of its snapshot line (type, name, value, raw).
    static std::map<std::string, std::string> lines(const std::string& text) {
        std::map<std::string, std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (const auto tab = line.find('\t'); tab != std::string::npos)
                out[line.substr(0, tab)] = line.substr(tab + 1);
        return out;
    }

    test::PrivateSystemBus bus_;
};

TEST_F(GpuDriveSnapshot, ListsEachGpuAndDriveUnderStableKeysAndNames) {
    ASSERT_TRUE(bus_.startUDisks2(kDrives));
    const auto [text, took] = kelvane("--snapshot");
    const auto got = lines(text);
    const std::map<std::string, std::string> expected = {
        {"nvidia-pci-0100/temp", "nvml\tNVIDIA GeForce RTX 3080\t45 °C\tRAW=45"},
        {"nvidia-pci-0100/fan1", "nvml\tNVIDIA GeForce RTX 3080 Fan 1\t30 %\tRAW=30"},
        {"nvidia-pci-0100/fan2", "nvml\tNVIDIA GeForce RTX 3080 Fan 2\t35 %\tRAW=35"},
        {"nvidia-pci-0100/power", "nvml\tNVIDIA GeForce RTX 3080 Power\t215.50 W\tRAW=215500"},
        {"nvidia-pci-2100/temp", "nvml\tNVIDIA RTX A2000\t38 °C\tRAW=38"},
        {"nvidia-pci-2100/fan1", "nvml\tNVIDIA RTX A2000 Fan\t40 %\tRAW=40"},
        {"nvidia-pci-2100/power", "nvml\tNVIDIA RTX A2000 Power\t61.25 W\tRAW=61250"},
        {"udisks2-wwn-0x5002538f4221abcd/temp", "udisks2\tSamsung SSD 870 EVO 1TB\t38 °C\tRAW=311.15"},
        {"udisks2-serial-WD-WCC7K1234567/temp", "udisks2\tWDC WD40EFRX-68N32N0\t35 °C\tRAW=308.15"},
    };
    for (const auto& [key, line] : expected) {
        ASSERT_TRUE(got.contains(key)) << key << "\n" << text;
        EXPECT_EQ(got.at(key), line) << key;
    }

    const auto [metrics, t2] = kelvane("--snapshot --format openmetrics");
    EXPECT_THAT(metrics,
                HasSubstr("kelvane_temperature_celsius{key=\"nvidia-pci-0100/temp\",name=\"NVIDIA GeForce RTX 3080\""));
    EXPECT_THAT(metrics,
                HasSubstr("kelvane_power_watts{key=\"nvidia-pci-2100/power\",name=\"NVIDIA RTX A2000 Power\""));
    EXPECT_THAT(
        metrics,
        HasSubstr(
            "kelvane_temperature_celsius{key=\"udisks2-serial-WD-WCC7K1234567/temp\",name=\"WDC WD40EFRX-68N32N0\""));
    const auto [json, t3] = kelvane("--snapshot --format json");
    EXPECT_THAT(json, HasSubstr("\"key\":\"udisks2-wwn-0x5002538f4221abcd/temp\""));
    EXPECT_THAT(json, HasSubstr("\"key\":\"nvidia-pci-2100/fan1\""));
}

TEST_F(GpuDriveSnapshot, AHungGpuAndNoUDisks2LeaveTheRestWithoutAHang) {
    // One GPU blocks in every call, the other lost its fans' answers; UDisks2 is not running.
    setScene(std::string(kGpus) + "1 temp block\n1 fan0 block\n1 power block\n0 fan1 error 15\n");
    const auto [text, took] = kelvane("--snapshot");
    setScene(kGpus);  // lets the blocked calls return
    const auto got = lines(text);
    EXPECT_TRUE(got.contains("nvidia-pci-0100/temp")) << text;
    EXPECT_TRUE(got.contains("nvidia-pci-0100/power")) << text;
    EXPECT_FALSE(got.contains("nvidia-pci-2100/temp")) << text;
    EXPECT_FALSE(got.contains("nvidia-pci-0100/fan2")) << text;
    EXPECT_THAT(text, Not(HasSubstr("udisks2-")));
    // Well within the pass's own deadline, though one GPU never answered.
    EXPECT_LT(took, 4s);
}

TEST_F(GpuDriveSnapshot, NoLibraryAndNoBusAreSilent) {
    const std::string command =
        "QT_QPA_PLATFORM=offscreen LD_LIBRARY_PATH=/nonexistent DBUS_SYSTEM_BUS_ADDRESS='unix:path=" + bus_.dir() +
        "/none' '" KELVANE_EXECUTABLE "' --snapshot 2>&1";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        EXPECT_EQ(::pclose(p), 0);
    }
    EXPECT_THAT(out, HasSubstr("Kelvane snapshot"));
    EXPECT_THAT(out, Not(HasSubstr("nvidia")));
    EXPECT_THAT(out, Not(HasSubstr("NVML")));
    EXPECT_THAT(out, Not(HasSubstr("udisks")));
    EXPECT_THAT(out, Not(HasSubstr("D-Bus")));
}

}  // namespace
}  // namespace kelvane
