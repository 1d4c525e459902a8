#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SensorsSession.h"

namespace kelvane {

// One reading of a battery or the charger, read live at each call.
struct PowerSupplyInput {
    std::string key;
    std::function<std::optional<HwmonSample>()> read;
};

// Batteries (B0.., TB0T) and the charger (CH0B) of the power_supply class.
// Supplies are told apart by their type, never by their directory name;
// batteries are numbered in name order. Volts, amperes and watts (the sign
// of current and power from the status: negative while discharging, positive
// while charging, since many drivers report both unsigned), capacities in mAh
// (energy-based batteries converted at their design voltage), cycles, the
// temperature in °C and the charger as 1 or 0. The raw text is the file's.
std::vector<PowerSupplyInput> powerSupplyInputs(const std::string& root = "/sys/class/power_supply");

// While one lives, this thread reads each power_supply file once: the
// readings of one pass share the voltage, power and status they derive from.
class PowerSupplyPass {
public:
    PowerSupplyPass();
    ~PowerSupplyPass();
    PowerSupplyPass(const PowerSupplyPass&) = delete;
    PowerSupplyPass& operator=(const PowerSupplyPass&) = delete;
};

}  // namespace kelvane
