// SPDX-License-Identifier: GPL-3.0-or-later
#include "HwmonNaming.h"

#include <map>
#include <utility>

namespace kelvane {

namespace {

// The readings the panel shows together, so that names must differ within them.
int sectionOf(SMCCategory category) {
    switch (category) {
        case SMCCategory::power:
        case SMCCategory::currents:
        case SMCCategory::battery: return static_cast<int>(SMCCategory::power);
        case SMCCategory::sensors: return static_cast<int>(SMCCategory::thermal);
        default: return static_cast<int>(category);
    }
}

}  // namespace

SMCCategory hwmonCategory(HwmonChipClass chip, HwmonKind kind) {
    using C = HwmonChipClass;
    switch (kind) {
        case HwmonKind::fan: return SMCCategory::fans;
        case HwmonKind::voltage: return chip == C::gpu ? SMCCategory::gpu : SMCCategory::voltages;
        case HwmonKind::current: return chip == C::gpu ? SMCCategory::gpu : SMCCategory::currents;
        case HwmonKind::power: return chip == C::gpu ? SMCCategory::gpu : SMCCategory::power;
        case HwmonKind::temperature: break;
    }
    switch (chip) {
        case C::cpu:
        case C::cpuPackage: return SMCCategory::cpu;
        case C::gpu: return SMCCategory::gpu;
        case C::nvme:
        case C::sata: return SMCCategory::storage;
        case C::dimm: return SMCCategory::memory;
        case C::powerSupply: return SMCCategory::battery;
        default: return SMCCategory::thermal;
    }
}

const char* hwmonUnit(HwmonKind kind) {
    switch (kind) {
        case HwmonKind::temperature: return "\u00B0C";
        case HwmonKind::voltage: return "V";
        case HwmonKind::current: return "A";
        case HwmonKind::power: return "W";
        case HwmonKind::fan: return "RPM";
    }
    return "";
}

double hwmonScale(HwmonKind kind) {
    switch (kind) {
        case HwmonKind::temperature:
        case HwmonKind::voltage:
        case HwmonKind::current: return 1000;
        case HwmonKind::power: return 1000000;
        case HwmonKind::fan: return 1;
    }
    return 1;
}

void makeNamesDistinct(std::vector<NamedReading>& readings) {
    std::vector<std::string> base;
    base.reserve(readings.size());
    for (const auto& r : readings) base.push_back(*r.name);
    for (const bool full : {false, true}) {
        std::map<std::pair<int, std::string>, int> count;
        for (const auto& r : readings) ++count[{sectionOf(r.category), *r.name}];
        for (std::size_t i = 0; i < readings.size(); ++i) {
            auto& r = readings[i];
            if (count[{sectionOf(r.category), *r.name}] < 2) continue;
            *r.name = (full ? r.fullName : r.prefix) + " " + base[i];
        }
    }
}

}  // namespace kelvane
