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

struct Draft {
    HwmonSource::Input input;
    bool named = false;  // the name is what `sensors` prints, prefixable
    std::string chipPrefix, chipName;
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
    std::vector<Draft> drafts;
    std::set<std::string> taken;
    const auto add = [&](std::string key, std::string origin, std::function<std::optional<HwmonSample>()> read,
                         std::string type) -> Draft& {
        Draft d;
        d.input.key = std::move(key);
        d.input.origin = std::move(origin);
        d.input.read = std::move(read);
        d.input.type = std::move(type);
        drafts.push_back(std::move(d));
        return drafts.back();
    };

    // Batteries and the charger have fixed keys; the battery temperature
    // yields to the applesmc driver's own TB0T.
    std::vector<PowerSupplyInput> batteryTemperatures;
    auto supplies = powerSupplyInputs(powerSupplyRoot);
    std::size_t sensorCount = 0;
    if (session_)
        for (const auto& chip : session_->chips()) sensorCount += chip.sensors.size();
    drafts.reserve(supplies.size() + sensorCount + 1);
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
                auto& speed = add(f + "Ac", origin, sensorReader(session_, c, s, HwmonValue::input), "hwmon");
                speed.input.name = trimmedLabel(sensor.label);
                speed.named = true;
                speed.chipPrefix = chip.name;
                speed.chipName = chip.fullName;
                if (sensor.minimum >= 0 && taken.insert(f + "Mn").second)
                    add(f + "Mn", origin, sensorReader(session_, c, s, HwmonValue::minimum), "hwmon");
                if (sensor.maximum >= 0 && taken.insert(f + "Mx").second)
                    add(f + "Mx", origin, sensorReader(session_, c, s, HwmonValue::maximum), "hwmon");
                if (taken.insert(f + "ID").second) {
                    auto& id = add(f + "ID", origin, {}, "hwmon");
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
        auto& d = add(*assigned[i], fmt::format("{} {}", chip.fullName, sensor.feature),
                      sensorReader(session_, p.chip, p.sensor, HwmonValue::input), "hwmon");
        d.input.name = trimmedLabel(sensor.label);
        d.named = true;
        d.chipPrefix = chip.name;
        d.chipName = chip.fullName;
        d.disabled = sensor.disabled;
    }
    for (auto& k : batteryTemperatures)
        if (taken.insert(k.key).second) add(k.key, powerSupplyRoot, std::move(k.read), "power_supply");

    // Other chips' fans in chip order; the numbering stops at ten.
    for (std::size_t i = 0; i < fans.size() && i < 10; ++i) {
        const auto& chip = chips[fans[i].chip];
        const auto& sensor = chip.sensors[fans[i].sensor];
        auto& d = add(fmt::format("FAN{}", i), fmt::format("{} {}", chip.fullName, sensor.feature),
                      sensorReader(session_, fans[i].chip, fans[i].sensor, HwmonValue::input), "hwmon");
        d.input.name = trimmedLabel(sensor.label);
        d.named = true;
        d.chipPrefix = chip.name;
        d.chipName = chip.fullName;
    }

    // Every key was chosen with the disabled inputs in place, so that leaving
    // them out moves no other key.
    std::erase_if(drafts, [](const Draft& d) { return d.disabled; });
    for (auto& d : drafts) {
        const auto definition = SMCKeyDatabase::hwMonitorDefinition(d.input.key);
        if (!definition) {
            d.input.key.clear();
            continue;
        }
        d.input.category = definition->category;
        d.input.unit = definition->unit;
        if (d.input.name.empty() || d.input.name == d.input.key) {
            // No row is named by its own key: the catalogue's name, else the chip's feature.
            d.input.name = definition->name;
            d.named = false;
            if (d.input.name.empty() || d.input.name == d.input.key) {
                const auto feature = d.input.origin.substr(d.input.origin.find(' ') + 1);
                d.input.name = d.chipPrefix.empty() ? feature : d.chipPrefix + " " + feature;
            }
        }
    }
    std::erase_if(drafts, [](const Draft& d) { return d.input.key.empty(); });

    // A name that repeats within its section takes the chip's prefix, then its full name.
    std::vector<std::string> base;
    for (const auto& d : drafts) base.push_back(d.input.name);
    for (const bool full : {false, true}) {
        std::map<std::pair<int, std::string>, int> count;
        for (const auto& d : drafts) ++count[{sectionOf(d.input.category), d.input.name}];
        for (std::size_t i = 0; i < drafts.size(); ++i) {
            auto& d = drafts[i];
            if (!d.named || count[{sectionOf(d.input.category), d.input.name}] < 2) continue;
            d.input.name = (full ? d.chipName : d.chipPrefix) + " " + base[i];
        }
    }
    inputs_.reserve(drafts.size());
    for (auto& d : drafts) inputs_.push_back(std::move(d.input));
}

std::vector<SMCReading> HwmonSource::readings(const std::set<std::string>* keys) {
    const PowerSupplyPass pass;
    const SensorsSession::Pass hwmonPass(session_.get());
    std::vector<SMCReading> out;
    out.reserve(keys ? keys->size() : inputs_.size());
    for (const auto& input : inputs_) {
        if (keys && !keys->contains(input.key)) continue;
        SMCReading r;
        r.key = input.key;
        r.name = input.name;
        r.category = input.category;
        r.type = input.type;
        r.unit = input.unit;
        r.status = "OK";
        if (!input.read) {
            r.value = input.text;
            r.raw = input.text;
        } else {
            auto sample = input.read();
            if (!sample) continue;
            r.numericValue = sample->value;
            r.raw = std::move(sample->raw);
        }
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace kelvane
