#pragma once

#include <memory>
#include <string>

#include "EmulatedSMC.h"
#include "SensorsSession.h"

namespace kelvane {

// The hwmon SMC: an SMC emulator of our own that publishes this machine's
// hwmon sensors (through libsensors) and its batteries as SMC keys. Keys come
// from the map in HwmonKeyMap.cpp; values are read live at every read-bytes
// call. Temperatures, voltages, currents and power are `flt ` in °C, V, A and
// W (full precision, and sign for currents), except the applesmc driver's own
// keys, which keep their SMC types (`sp78` temperatures, `fpe2` fans). Fans of
// other chips are not keys: the hwmon fan registry publishes them.
std::shared_ptr<EmulatedSMC> makeHwmonSMC(std::shared_ptr<const SensorsSession> session,
                                          const std::string& powerSupplyRoot = "/sys/class/power_supply");

}  // namespace kelvane
