// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "SensorsSession.h"

namespace kelvane {

// Release 0.1.0's four-character keys for these chips (FAN0, TA0T, TC0T, VIN0…,
// handed out from the key map in the order chips were found), each mapped to the
// key the same input has now ("it8728-isa-0a30/fan1"). `taken`: keys the batteries
// and charger held then; inputs whose old key would be one of them had none.
std::map<std::string, std::string> legacyHwmonKeys(const std::vector<HwmonChip>& chips, std::set<std::string> taken,
                                                   bool withApplesmc);

}  // namespace kelvane
