// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "HwmonKeyMap.h"
#include "SensorsSession.h"
#include "catalogue/SMCReading.h"

namespace kelvane {

// Where a hwmon input shows: package and cores of CPU chips in CPU, GPUs in GPU, drives in
// Storage, memory modules in Memory, fans in Fans, other temperatures in Thermal.
SMCCategory hwmonCategory(HwmonChipClass chip, HwmonKind kind);
// The unit of `sensors -u`: °C, V, A, W, RPM.
const char* hwmonUnit(HwmonKind kind);
// What the file's number is divided by for that unit, as libsensors does: millidegrees,
// millivolts, milliamperes, microwatts, RPM.
double hwmonScale(HwmonKind kind);

struct NamedReading {
    std::string* name;  // as `sensors` prints it; changed in place
    SMCCategory category;
    std::string prefix;    // the chip's ("nvme"), or the supply's name
    std::string fullName;  // the chip's as `sensors` prints it ("nvme-pci-0100")
};
// A name that repeats among the readings the panel shows together takes its chip's prefix
// ("nvme Composite"), and its full name where even that repeats.
void makeNamesDistinct(std::vector<NamedReading>& readings);

}  // namespace kelvane
