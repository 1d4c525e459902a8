// SPDX-License-Identifier: GPL-3.0-or-later
#include "LegacyHwmonKeys.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <tuple>

#include "HwmonKeyMap.h"
#include "SysfsFile.h"
#include "catalogue/SMCKeyDatabase.h"

namespace kelvane {

std::map<std::string, std::string> legacyHwmonKeys(const std::vector<HwmonChip>& chips, std::set<std::string> taken,
                                                   bool withApplesmc) {
    std::map<std::string, std::string> out;
    const auto keyOf = [](const HwmonChip& chip, const HwmonSensor& sensor) {
        return chip.keyName + "/" + sensor.feature;
    };
    // Then, chips were in the order of their names and device paths, applesmc first.
    std::vector<std::size_t> order(chips.size());
    for (std::size_t i = 0; i < chips.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(chips[a].name, chips[a].devicePath, chips[a].fullName) <
               std::tie(chips[b].name, chips[b].devicePath, chips[b].fullName);
    });
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return chips[i].name == "applesmc"; });

    struct Pending {
        std::size_t chip, sensor;
        HwmonKeyChoice choice;
    };
    std::vector<Pending> pending;
    struct Fan {
        std::size_t chip, sensor;
    };
    std::vector<Fan> fans;
    std::map<HwmonChipClass, int> ordinals;
    HwmonKeyLists lists;
    int appleFans = 0;
    for (const auto c : order) {
        const auto& chip = chips[c];
        const auto cls = classifyHwmonChip(chip.name, chip.devicePath);
        if (cls == HwmonChipClass::powerSupply) continue;
        if (cls == HwmonChipClass::applesmc && !withApplesmc) continue;
        const int ordinal = ordinals[cls]++;
        for (std::size_t s = 0; s < chip.sensors.size(); ++s) {
            const auto& sensor = chip.sensors[s];
            if (cls == HwmonChipClass::applesmc && sensor.kind == HwmonKind::fan) {
                const int n = sensor.number - 1;
                if (n < 0 || n > 9) continue;
                const auto f = fmt::format("F{}", n);
                if (!taken.insert(f + "Ac").second) continue;
                out[f + "Ac"] = keyOf(chip, sensor);
                if (sensor.minimum >= 0) taken.insert(f + "Mn");
                if (sensor.maximum >= 0) taken.insert(f + "Mx");
                taken.insert(f + "ID");
                ++appleFans;
                continue;
            }
            if (sensor.kind == HwmonKind::fan) {
                if (cls != HwmonChipClass::applesmc) fans.push_back({c, s});
                continue;
            }
            std::string driverLabel;
            if (!sensor.driverLabelFile.empty()) {
                driverLabel = readSysfsBytesAt(-1, sensor.driverLabelFile).value_or("");
                if (!driverLabel.empty() && driverLabel.back() == '\n') driverLabel.pop_back();
            }
            HwmonKeyRequest request{cls, ordinal, sensor.kind, sensor.number, sensor.label, std::move(driverLabel)};
            auto choice = hwmonKeyChoice(request, lists);
            if (choice.type.empty()) continue;
            pending.push_back({c, s, std::move(choice)});
        }
    }
    if (appleFans > 0) taken.insert("FNum");

    std::vector<HwmonKeyChoice> choices;
    choices.reserve(pending.size());
    for (auto& p : pending) choices.push_back(std::move(p.choice));
    const auto assigned = assignHwmonKeys(choices, taken);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (!assigned[i]) continue;
        const auto& sensor = chips[pending[i].chip].sensors[pending[i].sensor];
        // Disabled inputs held their keys but showed nothing; keys outside the catalogue showed nothing either.
        if (sensor.disabled || !SMCKeyDatabase::hwMonitorDefinition(*assigned[i])) continue;
        out[*assigned[i]] = keyOf(chips[pending[i].chip], sensor);
    }
    for (std::size_t i = 0; i < fans.size() && i < 10; ++i)
        out[fmt::format("FAN{}", i)] = keyOf(chips[fans[i].chip], chips[fans[i].chip].sensors[fans[i].sensor]);
    return out;
}

}  // namespace kelvane
