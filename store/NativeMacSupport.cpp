// SPDX-License-Identifier: GPL-3.0-or-later
#include "NativeMacSupport.h"

#include <fmt/format.h>

#include <algorithm>

#include "PlatformTexts.h"
#include "StoreText.h"

namespace kelvane {

namespace NativeMacSupport {

namespace {

// Turns facts about the operating system into readings marked "native". currentFacts() gathers the
// facts, readings(facts) makes one row for each fact that is known, and NativeReadingSource then
// keeps only the rows whose keys were asked for. The thermal state and the low-power mode are
// worked out by two functions that depend on their arguments alone, so they can be called without
// touching the system. No state passes from one read to the next.
SMCReading nativeReading(std::string key, std::string name, SMCCategory category, std::string value,
                         std::optional<double> number, std::string unit, std::string raw) {
    return SMCReading{std::move(key),   std::move(name), category,        "native",
                      std::move(value), number,          std::move(unit), std::move(raw)};
}

// A double in its shortest form with at least one decimal (8 gives 8.0).
std::string shortestWithDecimal(double value) {
    std::string text = fmt::format("{}", value);
    // The letters catch texts that must not get a suffix: an exponent as in "1e+16", and "inf" or
    // "nan" through their "n".
    if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace

std::string_view thermalStateText(ThermalState state) {
    switch (state) {
        case ThermalState::nominal: return "Nominal";
        case ThermalState::fair: return "Fair";
        case ThermalState::serious: return "Serious";
        case ThermalState::critical: return "Critical";
        case ThermalState::unknown: break;
    }
    return "Unknown";
}

// The worst level over all zones wins. A zone at 85000 with a passive trip at 80000 and a critical
// one at 100000 gives level 1, fair. Zones without a temperature are skipped, and if no zone has a
// usable trip the state is unknown rather than nominal.
ThermalState thermalStateFromZones(const std::vector<ThermalZone>& zones) {
    bool anyZone = false;
    int level = 0;  // 0 nominal, 1 fair, 2 serious, 3 critical
    for (const ThermalZone& zone : zones) {
        if (!zone.temperature) {
            continue;
        }
        for (const ThermalZone::Trip& trip : zone.trips) {
            // Unused trip slots read as 0 or below; they are not limits.
            if (trip.temperature <= 0) {
                continue;
            }
            // Set before the type is looked at: a zone whose only trips are "active" raises no
            // level but still makes the answer nominal instead of unknown.
            anyZone = true;
            // Reaching the trip exactly counts as reached.
            if (*zone.temperature < trip.temperature) {
                continue;
            }
            if (trip.type == "critical") {
                level = std::max(level, 3);
            } else if (trip.type == "hot") {
                level = std::max(level, 2);
            } else if (trip.type == "passive") {
                level = std::max(level, 1);
            }
        }
    }
    if (!anyZone) {
        return ThermalState::unknown;
    }
    // The order must match the numbers given to level above, which indexes this array and stays
    // within 0 to 3.
    constexpr ThermalState byLevel[] = {ThermalState::nominal, ThermalState::fair, ThermalState::serious,
                                        ThermalState::critical};
    return byLevel[level];
}

std::optional<bool> lowPowerModeFrom(const std::optional<std::string>& activePowerProfile,
                                     const std::optional<std::string>& platformProfile) {
    // A known profile decides alone: "balanced" gives false even if the platform profile says
    // "low-power". Both texts are trimmed because a value read from a file may end in a newline.
    if (activePowerProfile) {
        return storetext::trimmed(*activePowerProfile) == "power-saver";
    }
    if (!platformProfile) return std::nullopt;
    return storetext::trimmed(*platformProfile) == "low-power";
}

std::vector<SMCReading> readings(const NativeFacts& facts) {
    std::vector<SMCReading> result;
    if (facts.processorName) {
        result.push_back(nativeReading("NCPU", "CPU Model", SMCCategory::cpu, *facts.processorName, std::nullopt, "",
                                       *facts.processorName));
    }
    result.push_back(nativeReading("NARC", "Architecture", SMCCategory::cpu, facts.architecture, std::nullopt, "",
                                   facts.architecture));
    // A count of 0 means it could not be found out, so there is no row. For 8 processors the value
    // reads "8" and the raw text "8.0".
    if (facts.activeProcessorCount >= 1) {
        const auto count = static_cast<double>(facts.activeProcessorCount);
        result.push_back(nativeReading("NCOR", "Active CPU Cores", SMCCategory::cpu, fmt::format("{:.0f}", count),
                                       count, "", shortestWithDecimal(count)));
    }
    if (facts.physicalMemory != 0) {
        // Divides by 2^30, so 17179869184 bytes show as "16.0"; the raw text keeps the full byte
        // count.
        const double gib = static_cast<double>(facts.physicalMemory) / 1073741824.0;
        result.push_back(nativeReading("NRAM", "Physical Memory", SMCCategory::memory, fmt::format("{:.1f}", gib), gib,
                                       "GB", fmt::format("{}", facts.physicalMemory)));
    }
    const std::string thermal(thermalStateText(facts.thermalState));
    result.push_back(nativeReading("NTHR", std::string(platformText(PlatformText::thermalStateName)),
                                   SMCCategory::thermal, thermal, std::nullopt, "", thermal));
    if (facts.lowPowerMode) {
        const std::string lowPower = *facts.lowPowerMode ? "Enabled" : "Disabled";
        result.push_back(
            nativeReading("NLPM", "Low Power Mode", SMCCategory::power, lowPower, std::nullopt, "", lowPower));
    }

    // The architecture and thermal rows are added unconditionally above, so a row without a
    // displayable value, such as one from a failed lookup, is removed here.
    std::erase_if(result, [](const SMCReading& r) { return !r.hasDisplayableValue(); });
    return result;
}

std::vector<SMCReading> readings() { return readings(currentFacts()); }

}  // namespace NativeMacSupport

SourcePass NativeReadingSource::read(const std::set<std::string>* keys) {
    SourcePass pass;
    pass.readings = NativeMacSupport::readings(NativeMacSupport::currentFacts(sources_));
    // All facts are gathered whatever the keys are; the filter only trims the result. A null set
    // keeps every row, an empty set keeps none.
    if (keys) std::erase_if(pass.readings, [keys](const SMCReading& r) { return !keys->contains(r.key); });
    return pass;
}

SourcePass NativeReadingSource::readWatched(const std::set<std::string>* keys, ReadWatch& reads) {
    // The watch belongs to the caller's pass, so it goes into a copy and sources_ stays unchanged.
    // The pointer is used only until currentFacts() returns.
    NativeMacSupport::NativeSources watched = sources_;
    watched.reads = &reads;
    SourcePass pass;
    pass.readings = NativeMacSupport::readings(NativeMacSupport::currentFacts(watched));
    if (keys) std::erase_if(pass.readings, [keys](const SMCReading& r) { return !keys->contains(r.key); });
    return pass;
}

}  // namespace kelvane
