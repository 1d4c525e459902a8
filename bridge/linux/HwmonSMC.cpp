#include "HwmonSMC.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "HwmonKeyMap.h"
#include "PowerSupply.h"

namespace kelvane {

namespace {

using SessionPtr = std::shared_ptr<const SensorsSession>;

EmulatedKey sensorKey(std::string key, const std::string& type, SessionPtr session, std::size_t chip, std::size_t sensor,
                      HwmonValue which, std::string source) {
    std::uint8_t size = type == "flt " ? 4 : 2;
    void (*encode)(double, std::uint8_t*) = encodeFlt;
    if (type == "sp78") encode = encodeSp78;
    if (type == "fpe2") encode = encodeFpe2;
    return {std::move(key), type, size, kSMCAttributeReadable,
            [session = std::move(session), chip, sensor, which, encode](std::uint8_t* out) {
                const auto v = session->value(chip, sensor, which);
                if (!v) return false;
                encode(*v, out);
                return true;
            },
            std::move(source)};
}

EmulatedKey fixedTextKey(std::string key, std::string text, std::string source) {
    // Fan names of the applesmc driver, padded as the SMC pads them.
    text.resize(std::min<std::size_t>(std::max<std::size_t>(text.size(), 1), 16), ' ');
    const auto size = static_cast<std::uint8_t>(text.size());
    return {std::move(key), "ch8*", size, kSMCAttributeReadable,
            [text](std::uint8_t* out) {
                std::memcpy(out, text.data(), text.size());
                return true;
            },
            std::move(source)};
}

}  // namespace

std::shared_ptr<EmulatedSMC> makeHwmonSMC(SessionPtr session, const std::string& powerSupplyRoot) {
    std::vector<EmulatedKey> keys;
    std::set<std::string> taken;

    // Batteries and the charger have fixed keys; the battery temperature
    // yields to an SMC's own TB0T.
    std::vector<EmulatedKey> batteryTemperatures;
    for (auto& k : powerSupplyKeys(powerSupplyRoot)) {
        if (k.key.starts_with("TB")) {
            batteryTemperatures.push_back(std::move(k));
            continue;
        }
        taken.insert(k.key);
        keys.push_back(std::move(k));
    }

    const auto& chips = session->chips();
    struct Pending {
        std::size_t chip, sensor;
        HwmonKeyChoice choice;
    };
    std::vector<Pending> pending;
    std::map<HwmonChipClass, int> ordinals;
    std::vector<std::size_t> order(chips.size());
    for (std::size_t i = 0; i < chips.size(); ++i) order[i] = i;
    // applesmc first: its keys are the machine's own.
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return chips[i].name == "applesmc"; });

    int appleFans = 0;
    for (const auto c : order) {
        const auto& chip = chips[c];
        const auto cls = classifyHwmonChip(chip.name, chip.devicePath);
        if (cls == HwmonChipClass::powerSupply) continue;  // batteries come from power_supply itself
        const int ordinal = ordinals[cls]++;
        for (std::size_t s = 0; s < chip.sensors.size(); ++s) {
            const auto& sensor = chip.sensors[s];
            const auto source = fmt::format("{} {}", chip.fullName, sensor.feature);
            if (cls == HwmonChipClass::applesmc && sensor.kind == HwmonKind::fan) {
                // fan1 is the SMC's F0.
                const int n = sensor.number - 1;
                if (n < 0 || n > 9) continue;
                const auto f = fmt::format("F{}", n);
                if (!taken.insert(f + "Ac").second) continue;
                keys.push_back(sensorKey(f + "Ac", "fpe2", session, c, s, HwmonValue::input, source));
                if (sensor.minimum >= 0 && taken.insert(f + "Mn").second)
                    keys.push_back(sensorKey(f + "Mn", "fpe2", session, c, s, HwmonValue::minimum, source + " min"));
                if (sensor.maximum >= 0 && taken.insert(f + "Mx").second)
                    keys.push_back(sensorKey(f + "Mx", "fpe2", session, c, s, HwmonValue::maximum, source + " max"));
                const auto& name = sensor.driverLabel.empty() ? sensor.label : sensor.driverLabel;
                if (taken.insert(f + "ID").second) keys.push_back(fixedTextKey(f + "ID", name, source + " label"));
                ++appleFans;
                continue;
            }
            HwmonKeyRequest request{cls, ordinal, sensor.kind, sensor.number, sensor.label, sensor.driverLabel};
            auto choice = hwmonKeyChoice(request);
            if (choice.type.empty()) continue;
            pending.push_back({c, s, std::move(choice)});
        }
    }
    if (appleFans > 0 && taken.insert("FNum").second) {
        keys.push_back({"FNum", "ui8 ", 1, kSMCAttributeReadable,
                        [appleFans](std::uint8_t* out) {
                            out[0] = static_cast<std::uint8_t>(appleFans);
                            return true;
                        },
                        "applesmc fan count"});
    }

    std::vector<HwmonKeyChoice> choices;
    choices.reserve(pending.size());
    for (const auto& p : pending) choices.push_back(p.choice);
    const auto assigned = assignHwmonKeys(choices, taken);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (!assigned[i]) continue;
        const auto& p = pending[i];
        taken.insert(*assigned[i]);
        keys.push_back(sensorKey(*assigned[i], p.choice.type, session, p.chip, p.sensor, HwmonValue::input,
                                 fmt::format("{} {}", chips[p.chip].fullName, chips[p.chip].sensors[p.sensor].feature)));
    }
    for (auto& k : batteryTemperatures)
        if (taken.insert(k.key).second) keys.push_back(std::move(k));

    return std::make_shared<EmulatedSMC>(std::move(keys));
}

}  // namespace kelvane
