// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unistd.h>

#include "bridge/linux/PowerSupply.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

class PowerSupplyDir : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("kelvane-ps-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    void supply(const std::string& name, std::map<std::string, std::string> attributes) {
        fs::create_directories(root_ / name);
        for (const auto& [k, v] : attributes) std::ofstream(root_ / name / k) << v << "\n";
    }

    std::map<std::string, double> read() {
        std::map<std::string, double> out;
        PowerSupplyFiles files;
        for (const auto& k : powerSupplyInputs(root_.string())) {
            if (const auto v = k.read(files); v && v->number) out[k.key] = *v->number;
        }
        return out;
    }

    fs::path root_;
};

TEST_F(PowerSupplyDir, SuppliesAreToldApartByTypeAndBatteriesNumberedInNameOrder) {
    supply("CMB1", {{"type", "Battery"}, {"voltage_now", "12000000"}, {"status", "Full"}});
    supply("BATT", {{"type", "Battery"}, {"voltage_now", "8000000"}, {"status", "Full"}});
    supply("BAT2", {{"type", "Battery"}, {"present", "0"}, {"voltage_now", "1"}});  // slot without a battery
    supply("ucsi-source-psy-USBC000:001", {{"type", "USB"}, {"online", "1"}});
    supply("ADP1", {{"type", "Mains"}, {"online", "0"}});
    supply("ADP2", {{"type", "Mains"}, {"online", "1"}});
    const auto v = read();
    EXPECT_EQ(v, (std::map<std::string, double>{{"power_supply/ADP1/online", 0},
                                                {"power_supply/ADP2/online", 1},
                                                {"power_supply/BATT/voltage_now", 8},
                                                {"power_supply/CMB1/voltage_now", 12}}));
    // 0.1.0 numbered batteries in name order and had one charger, online when any was.
    EXPECT_EQ(legacyPowerSupplyKeys(root_.string()),
              (std::map<std::string, std::string>{{"B0AV", "power_supply/BATT/voltage_now"},
                                                  {"B1AV", "power_supply/CMB1/voltage_now"},
                                                  {"CH0B", "power_supply/ADP1/online"}}));
}

// Charge, state and the time left, as a laptop user looks for them first.
TEST_F(PowerSupplyDir, ChargeStateAndTimeLeft) {
    struct Case {
        std::map<std::string, std::string> attributes;
        std::map<std::string, double> expected;  // of these keys
        std::set<std::string> absent;
    };
    const Case cases[] = {
        // The Dell capture: capacity given, "Not charging": no time either way.
        {{{"type", "Battery"},
          {"status", "Not charging"},
          {"capacity", "76"},
          {"charge_now", "4418000"},
          {"charge_full", "5803000"},
          {"current_now", "1000"}},
         {{"capacity", 76}},
         {"time_to_empty_now", "time_to_full_now"}},
        // No capacity file: charge over full; discharging at 1 A from 2.5 Ah is 150 minutes.
        {{{"type", "Battery"},
          {"status", "Discharging"},
          {"charge_now", "2500000"},
          {"charge_full", "5000000"},
          {"current_now", "1000000"}},
         {{"capacity", 50}, {"time_to_empty_now", 150}},
         {"time_to_full_now"}},
        // Energy, charging at 10 W with 20 Wh to go: 120 minutes.
        {{{"type", "Battery"},
          {"status", "Charging"},
          {"energy_now", "30000000"},
          {"energy_full", "50000000"},
          {"power_now", "10000000"}},
         {{"capacity", 60}, {"time_to_full_now", 120}, {"energy_now", 30}},
         {"time_to_empty_now"}},
        // The kernel's own time wins.
        {{{"type", "Battery"},
          {"status", "Discharging"},
          {"capacity", "40"},
          {"energy_now", "30000000"},
          {"power_now", "10000000"},
          {"time_to_empty_now", "600"}},
         {{"time_to_empty_now", 10}},
         {}},
    };
    for (const auto& c : cases) {
        fs::remove_all(root_ / "BAT0");
        supply("BAT0", c.attributes);
        const auto v = read();
        for (const auto& [property, value] : c.expected) {
            const auto key = "power_supply/BAT0/" + property;
            ASSERT_TRUE(v.contains(key)) << key;
            EXPECT_NEAR(v.at(key), value, 1e-9) << key;
        }
        for (const auto& property : c.absent) EXPECT_FALSE(v.contains("power_supply/BAT0/" + property)) << property;
        PowerSupplyFiles files;
        for (const auto& input : powerSupplyInputs(root_.string())) {
            if (input.property != "status") continue;
            const auto state = input.read(files);
            ASSERT_TRUE(state);
            EXPECT_EQ(state->text, c.attributes.at("status"));
            EXPECT_FALSE(state->number);
        }
    }
}

TEST_F(PowerSupplyDir, CurrentAndPowerFollowTheStatusWhateverTheDriversSign) {
    struct Case {
        const char* status;
        const char* current;
        double amperes;
    };
    const Case cases[] = {
        {"Discharging", "1500000", -1.5}, {"Discharging", "-1500000", -1.5}, {"Charging", "-1500000", 1.5},
        {"Charging", "1500000", 1.5},     {"Full", "-20000", -0.02},         {"Unknown", "20000", 0.02},
    };
    for (const auto& c : cases) {
        supply("BAT0",
               {{"type", "Battery"}, {"status", c.status}, {"current_now", c.current}, {"voltage_now", "10000000"}});
        const auto v = read();
        EXPECT_NEAR(v.at("power_supply/BAT0/current_now"), c.amperes, 1e-6) << c.status << " " << c.current;
        EXPECT_NEAR(v.at("power_supply/BAT0/power_now"), c.amperes * 10, 1e-5) << c.status << " " << c.current;
    }
}

TEST_F(PowerSupplyDir, ChargeAndEnergyFamiliesAreNeverMixed) {
    // An energy battery that also reports charge_* is read from charge_*.
    supply("BAT0", {{"type", "Battery"},
                    {"charge_now", "2000000"},
                    {"energy_now", "99000000"},
                    {"voltage_min_design", "10000000"}});
    auto v = read();
    EXPECT_EQ(v.at("power_supply/BAT0/charge_now"), 2000);
    EXPECT_FALSE(v.contains("power_supply/BAT0/energy_now"));
    // An energy battery in watt-hours.
    fs::remove_all(root_ / "BAT0");
    supply("BAT0", {{"type", "Battery"}, {"energy_now", "30000000"}, {"voltage_now", "12000000"}});
    v = read();
    EXPECT_EQ(v.at("power_supply/BAT0/energy_now"), 30);
    EXPECT_EQ(legacyPowerSupplyKeys(root_.string()).at("B0RM"), "power_supply/BAT0/energy_now");
}

}  // namespace
}  // namespace kelvane
