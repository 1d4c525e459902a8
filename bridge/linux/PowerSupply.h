// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/SMCReading.h"

namespace kelvane {

// The files of one pass, each read once, so that the readings of a supply share
// the status, voltage and power they derive from. Shared by the pass's workers.
class PowerSupplyFiles {
public:
    std::optional<std::string> text(const std::string& path);  // without its line break

private:
    std::mutex mutex_;
    std::map<std::string, std::optional<std::string>> files_;
};

struct PowerSupplyValue {
    std::optional<double> number;  // none for a text (the battery's state)
    std::string text;
    std::string raw;  // the file's text
};

// One reading of a battery or a charger, keyed power_supply/NAME/PROPERTY.
struct PowerSupplyInput {
    std::string key;
    std::string supply;    // "BAT0"
    std::string property;  // "capacity", "status", "voltage_now", "online"…
    std::string name;      // "Battery Charge"
    SMCCategory category = SMCCategory::battery;
    std::string unit;
    std::string file;          // the file it reads first, for telling a hung read
    bool conditional = false;  // a time to empty or full: absent while it does not apply
    std::function<std::optional<PowerSupplyValue>(PowerSupplyFiles&)> read;
};

// Batteries and chargers of the power_supply class, told apart by their type.
// Batteries: charge in % (capacity, else energy or charge now over full), state,
// volts, amperes and watts (signed by the state: negative while discharging,
// since many drivers report them unsigned), charge in mAh or energy in Wh, cycles,
// temperature, and the time to empty or to full where the rate allows. Chargers:
// whether they are online (1 or 0).
std::vector<PowerSupplyInput> powerSupplyInputs(const std::string& root = "/sys/class/power_supply");

// Release 0.1.0's keys for the same supplies (B0AV, B0RM, TB0T, CH0B…): old -> new.
std::map<std::string, std::string> legacyPowerSupplyKeys(const std::string& root = "/sys/class/power_supply");

}  // namespace kelvane
