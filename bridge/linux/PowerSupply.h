#pragma once

#include <string>
#include <vector>

#include "EmulatedSMC.h"

namespace kelvane {

// Batteries (B0.., TB0T) and the charger (CH0B) of the power_supply class as
// SMC keys. Supplies are told apart by their type, never by their directory
// name; batteries are numbered in name order. Values are read live at each
// read: volts, amperes and watts as `flt ` (the sign of current and power from
// the status: negative while discharging, positive while charging, since many
// drivers report both unsigned), capacities as `ui16` mAh (energy-based
// batteries converted at their design voltage), cycles as `ui16`, the
// temperature as `flt ` °C and the charger as a `flag`.
std::vector<EmulatedKey> powerSupplyKeys(const std::string& root = "/sys/class/power_supply");

}  // namespace kelvane
