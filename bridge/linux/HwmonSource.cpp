#include "HwmonSource.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "HwmonKeyMap.h"
#include "PowerSupply.h"
#include "catalogue/SMCKeyDatabase.h"

namespace kelvane {

namespace {

using SessionPtr = std::shared_ptr<const SensorsSession>;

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

// What naming an input still needs, beside it.
struct Draft {
    bool named = false;               // the name is what `sensors` prints, prefixable
    const HwmonChip* chip = nullptr;  // its prefix and full name, for names that repeat
    bool disabled = false;
};

// Labels as `sensors` shows them: the applesmc driver pads its fan names.
std::string trimmedLabel(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && blank(text[start])) ++start;
    return text.substr(start);
}

std::function<std::optional<HwmonSample>()> sensorReader(SessionPtr session, std::size_t chip, std::size_t sensor,
                                                         HwmonValue which) {
    return [session = std::move(session), chip, sensor, which] { return session->sample(chip, sensor, which); };
}

}  // namespace

HwmonSource::HwmonSource(SessionPtr session, const std::string& powerSupplyRoot, bool withApplesmc)
    : session_(std::move(session)) {
    // Made in place, with what naming each still needs beside it.
    std::vector<Input>& inputs = inputs_;
    std::vector<Draft> drafts;
    std::set<std::string> taken;
    struct Made {
        Input& input;
        Draft& draft;
    };
    const auto add = [&](std::string key, std::string origin, std::function<std::optional<HwmonSample>()> read,
                         std::string type) -> Made {
        Input& input = inputs.emplace_back();
        input.key = std::move(key);
        input.origin = std::move(origin);
        input.read = std::move(read);
        input.type = std::move(type);
        return {input, drafts.emplace_back()};
    };

    // Batteries and the charger have fixed keys; the battery temperature
    // yields to the applesmc driver's own TB0T.
    std::vector<PowerSupplyInput> batteryTemperatures;
    auto supplies = powerSupplyInputs(powerSupplyRoot);
    std::size_t sensorCount = 0;
    if (session_)
        for (const auto& chip : session_->chips()) sensorCount += chip.sensors.size();
    inputs.reserve(supplies.size() + sensorCount + 1);
    drafts.reserve(inputs.capacity());
    for (auto& p : supplies) {
        if (p.key.starts_with("TB")) {
            batteryTemperatures.push_back(std::move(p));
            continue;
        }
        taken.insert(p.key);
        add(p.key, powerSupplyRoot, std::move(p.read), "power_supply");
    }

    struct Pending {
        std::size_t chip, sensor;
        HwmonKeyChoice choice;
    };
    std::vector<Pending> pending;
    pending.reserve(sensorCount);
    struct Fan {
        std::size_t chip, sensor;
    };
    std::vector<Fan> fans;
    const std::vector<HwmonChip> none;
    const auto& chips = session_ ? session_->chips() : none;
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
        if (cls == HwmonChipClass::applesmc && !withApplesmc) continue;
        const int ordinal = ordinals[cls]++;
        for (std::size_t s = 0; s < chip.sensors.size(); ++s) {
            const auto& sensor = chip.sensors[s];
            const auto origin = fmt::format("{} {}", chip.fullName, sensor.feature);
            if (cls == HwmonChipClass::applesmc && sensor.kind == HwmonKind::fan) {
                // fan1 is the SMC's F0.
                const int n = sensor.number - 1;
                if (n < 0 || n > 9) continue;
                const auto f = fmt::format("F{}", n);
                if (!taken.insert(f + "Ac").second) continue;
                const Made speed = add(f + "Ac", origin, sensorReader(session_, c, s, HwmonValue::input), "hwmon");
                speed.input.name = trimmedLabel(sensor.label);
                speed.draft.named = true;
                speed.draft.chip = &chip;
                if (sensor.minimum >= 0 && taken.insert(f + "Mn").second)
                    add(f + "Mn", origin, sensorReader(session_, c, s, HwmonValue::minimum), "hwmon");
                if (sensor.maximum >= 0 && taken.insert(f + "Mx").second)
                    add(f + "Mx", origin, sensorReader(session_, c, s, HwmonValue::maximum), "hwmon");
                if (taken.insert(f + "ID").second) {
                    const Made id = add(f + "ID", origin, {}, "hwmon");
                    id.input.text = trimmedLabel(sensor.driverLabel.empty() ? sensor.label : sensor.driverLabel);
                }
                ++appleFans;
                continue;
            }
            if (sensor.kind == HwmonKind::fan) {
                if (cls != HwmonChipClass::applesmc) fans.push_back({c, s});
                continue;
            }
            HwmonKeyRequest request{cls, ordinal, sensor.kind, sensor.number, sensor.label, sensor.driverLabel};
            auto choice = hwmonKeyChoice(request);
            if (choice.type.empty()) continue;
            pending.push_back({c, s, std::move(choice)});
        }
    }
    if (appleFans > 0 && taken.insert("FNum").second) {
        add("FNum", "applesmc fan count",
            [appleFans]() -> std::optional<HwmonSample> {
                return HwmonSample{static_cast<double>(appleFans), std::to_string(appleFans)};
            },
            "hwmon");
    }

    std::vector<HwmonKeyChoice> choices;
    choices.reserve(pending.size());
    for (auto& p : pending) choices.push_back(std::move(p.choice));
    const auto assigned = assignHwmonKeys(choices, taken);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (!assigned[i]) continue;
        const auto& p = pending[i];
        const auto& chip = chips[p.chip];
        const auto& sensor = chip.sensors[p.sensor];
        taken.insert(*assigned[i]);
        const Made d = add(*assigned[i], fmt::format("{} {}", chip.fullName, sensor.feature),
                           sensorReader(session_, p.chip, p.sensor, HwmonValue::input), "hwmon");
        d.input.name = trimmedLabel(sensor.label);
        d.draft.named = true;
        d.draft.chip = &chip;
        d.draft.disabled = sensor.disabled;
    }
    for (auto& k : batteryTemperatures)
        if (taken.insert(k.key).second) add(k.key, powerSupplyRoot, std::move(k.read), "power_supply");

    // Other chips' fans in chip order; the numbering stops at ten.
    for (std::size_t i = 0; i < fans.size() && i < 10; ++i) {
        const auto& chip = chips[fans[i].chip];
        const auto& sensor = chip.sensors[fans[i].sensor];
        const Made d = add(fmt::format("FAN{}", i), fmt::format("{} {}", chip.fullName, sensor.feature),
                           sensorReader(session_, fans[i].chip, fans[i].sensor, HwmonValue::input), "hwmon");
        d.input.name = trimmedLabel(sensor.label);
        d.draft.named = true;
        d.draft.chip = &chip;
    }

    // Every key was chosen with the disabled inputs in place, so that leaving
    // them out moves no other key.
    const auto leaveOut = [&](const auto& out) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (out(inputs[i], drafts[i])) continue;
            if (kept != i) {
                inputs[kept] = std::move(inputs[i]);
                drafts[kept] = drafts[i];
            }
            ++kept;
        }
        inputs.erase(inputs.begin() + static_cast<std::ptrdiff_t>(kept), inputs.end());
        drafts.resize(kept);
    };
    leaveOut([](const Input&, const Draft& d) { return d.disabled; });
    const std::string noName;
    const auto prefixOf = [&noName](const Draft& d) -> const std::string& { return d.chip ? d.chip->name : noName; };
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Input& input = inputs[i];
        Draft& d = drafts[i];
        const auto definition = SMCKeyDatabase::hwMonitorDefinition(input.key);
        if (!definition) {
            input.key.clear();
            continue;
        }
        input.category = definition->category;
        input.unit = definition->unit;
        if (input.name.empty() || input.name == input.key) {
            // No row is named by its own key: the catalogue's name, else the chip's feature.
            input.name = definition->name;
            d.named = false;
            if (input.name.empty() || input.name == input.key) {
                const auto feature = input.origin.substr(input.origin.find(' ') + 1);
                input.name = prefixOf(d).empty() ? feature : prefixOf(d) + " " + feature;
            }
        }
    }
    leaveOut([](const Input& input, const Draft&) { return input.key.empty(); });

    // A name that repeats within its section takes the chip's prefix, then its full name.
    std::vector<std::string> base;
    base.reserve(inputs.size());
    for (const auto& input : inputs) base.push_back(input.name);
    for (const bool full : {false, true}) {
        std::map<std::pair<int, std::string>, int> count;
        for (const auto& input : inputs) ++count[{sectionOf(input.category), input.name}];
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            Input& input = inputs[i];
            const Draft& d = drafts[i];
            if (!d.named || count[{sectionOf(input.category), input.name}] < 2) continue;
            input.name = (full ? (d.chip ? d.chip->fullName : noName) : prefixOf(d)) + " " + base[i];
        }
    }
}

SourcePass HwmonSource::read(const std::set<std::string>* keys) {
    const PowerSupplyPass pass;
    const SensorsSession::Pass hwmonPass(session_.get());
    SourcePass result;
    std::vector<SMCReading>& out = result.readings;
    out.reserve(keys ? keys->size() : inputs_.size());
    for (const auto& input : inputs_) {
        if (keys && !keys->contains(input.key)) continue;
        SMCReading r;
        r.key = input.key;
        r.name = input.name;
        r.category = input.category;
        r.type = input.type;
        r.unit = input.unit;
        if (!input.read) {
            r.value = input.text;
            r.raw = input.text;
        } else {
            auto sample = input.read();
            if (!sample) {
                result.notAnswering.push_back(input.key);
                continue;
            }
            r.numericValue = sample->value;
            r.raw = std::move(sample->raw);
        }
        out.push_back(std::move(r));
    }
    return result;
}

}  // namespace kelvane
