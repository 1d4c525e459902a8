#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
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
        for (const auto& k : powerSupplyInputs(root_.string())) {
            if (const auto sample = k.read()) out[k.key] = sample->value;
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
    EXPECT_EQ(v.size(), 3u);
    EXPECT_NEAR(v.at("B0AV"), 8.0, 1e-6);   // BATT
    EXPECT_NEAR(v.at("B1AV"), 12.0, 1e-6);  // CMB1
    EXPECT_EQ(v.at("CH0B"), 1);             // any mains supply online
}

TEST_F(PowerSupplyDir, CurrentAndPowerFollowTheStatusWhateverTheDriversSign) {
    struct Case {
        const char* status;
        const char* current;
        double amperes;
    };
    const Case cases[] = {
        {"Discharging", "1500000", -1.5}, {"Discharging", "-1500000", -1.5}, {"Charging", "-1500000", 1.5},
        {"Charging", "1500000", 1.5},     {"Full", "-20000", -0.02},        {"Unknown", "20000", 0.02},
    };
    for (const auto& c : cases) {
        supply("BAT0", {{"type", "Battery"}, {"status", c.status}, {"current_now", c.current}, {"voltage_now", "10000000"}});
        const auto v = read();
        EXPECT_NEAR(v.at("B0AC"), c.amperes, 1e-6) << c.status << " " << c.current;
        EXPECT_NEAR(v.at("B0AP"), c.amperes * 10, 1e-5) << c.status << " " << c.current;
    }
}

TEST_F(PowerSupplyDir, ChargeAndEnergyFamiliesAreNeverMixed) {
    // An energy battery that also reports charge_* is read from charge_*.
    supply("BAT0", {{"type", "Battery"}, {"charge_now", "2000000"}, {"energy_now", "99000000"},
                    {"voltage_min_design", "10000000"}});
    EXPECT_EQ(read().at("B0RM"), 2000);
    // Without a design voltage the present one converts energy to charge.
    fs::remove_all(root_ / "BAT0");
    supply("BAT0", {{"type", "Battery"}, {"energy_now", "30000000"}, {"voltage_now", "12000000"}});
    EXPECT_EQ(read().at("B0RM"), 2500);
    // And with neither, there is no charge to give.
    fs::remove(root_ / "BAT0" / "voltage_now");
    EXPECT_FALSE(read().contains("B0RM"));
}

}  // namespace
}  // namespace kelvane
