// SPDX-License-Identifier: GPL-3.0-or-later
#include "PowerSupply.h"

#include <cmath>
#include <fmt/format.h>

#include "SysfsFile.h"

namespace kelvane {

namespace {

using Value = std::optional<PowerSupplyValue>;

std::optional<std::string> plainText(const std::string& path) {
    if (!isRegularSysfsFile(-1, path)) return std::nullopt;
    auto text = readSysfsBytesAt(-1, path, 256);
    if (text && !text->empty() && text->back() == '\n') text->pop_back();
    return text;
}

bool has(const std::string& dir, const std::string& attribute) { return isRegularSysfsFile(-1, dir + "/" + attribute); }

struct Supply {
    std::string dir;

    std::optional<std::pair<double, std::string>> number(PowerSupplyFiles& files, const std::string& attribute) const {
        auto text = files.text(dir + "/" + attribute);
        if (!text) return std::nullopt;
        const auto v = parseSysfsInteger(*text);
        if (!v) return std::nullopt;
        return std::pair{static_cast<double>(*v), std::move(*text)};
    }
    // +1 charging, -1 discharging, 0 when the status says neither.
    int direction(PowerSupplyFiles& files) const {
        const auto status = files.text(dir + "/status");
        if (!status) return 0;
        if (*status == "Charging") return 1;
        if (*status == "Discharging") return -1;
        return 0;
    }
};

double signedBy(int direction, double value) {
    if (direction > 0) return std::fabs(value);
    if (direction < 0) return -std::fabs(value);
    return value;
}

Value made(double value, std::string raw) {
    if (!std::isfinite(value)) return std::nullopt;
    return PowerSupplyValue{value, {}, std::move(raw)};
}

struct BatteryPlan {
    std::string name;
    std::string dir;
    bool energyBased = false;
};

// What the 0.1.0 release numbered: present batteries in name order, at most ten, and the chargers.
struct Found {
    std::vector<BatteryPlan> batteries;
    std::vector<std::pair<std::string, std::string>> mains;  // name, dir
};

Found find(const std::string& root) {
    Found found;
    for (const auto& name : listSysfsDirectory(root)) {
        const auto dir = root + "/" + name;
        const auto type = plainText(dir + "/type");
        if (!type) continue;
        if (*type == "Mains") {
            found.mains.emplace_back(name, dir);
            continue;
        }
        if (*type != "Battery") continue;
        if (const auto present = plainText(dir + "/present"); present && parseSysfsInteger(*present) == 0) continue;
        BatteryPlan b{name, dir, false};
        b.energyBased =
            !has(dir, "charge_now") && !has(dir, "charge_full") && (has(dir, "energy_now") || has(dir, "energy_full"));
        found.batteries.push_back(std::move(b));
    }
    return found;
}

}  // namespace

std::optional<std::string> PowerSupplyFiles::text(const std::string& path) {
    {
        const std::lock_guard lock(mutex_);
        if (const auto it = files_.find(path); it != files_.end()) return it->second;
    }
    auto text = readSysfsBytesAt(-1, path, 256);
    if (text && !text->empty() && text->back() == '\n') text->pop_back();
    const std::lock_guard lock(mutex_);
    return files_.emplace(path, std::move(text)).first->second;
}

std::vector<PowerSupplyInput> powerSupplyInputs(const std::string& root) {
    std::vector<PowerSupplyInput> inputs;
    const Found found = find(root);
    for (const auto& plan : found.batteries) {
        const auto s = std::make_shared<Supply>(Supply{plan.dir});
        const std::string& dir = plan.dir;
        const auto add = [&](std::string property, std::string name, std::string unit, std::string file,
                             std::function<Value(PowerSupplyFiles&)> read,
                             SMCCategory category = SMCCategory::battery) {
            PowerSupplyInput& input = inputs.emplace_back();
            input.key = fmt::format("power_supply/{}/{}", plan.name, property);
            input.supply = plan.name;
            input.property = std::move(property);
            input.name = "Battery " + name;
            input.category = category;
            input.unit = std::move(unit);
            input.file = dir + "/" + file;
            input.read = std::move(read);
            return &input;
        };
        const std::string family = plan.energyBased ? "energy" : "charge";

        if (has(dir, "capacity") || has(dir, family + "_now")) {
            add("capacity", "Charge", "%", has(dir, "capacity") ? "capacity" : family + "_now",
                [s, family](PowerSupplyFiles& f) -> Value {
                    if (const auto c = s->number(f, "capacity")) return made(c->first, c->second);
                    const auto now = s->number(f, family + "_now");
                    const auto full = s->number(f, family + "_full");
                    if (!now || !full || full->first <= 0) return std::nullopt;
                    return made(std::round(now->first / full->first * 1000.0) / 10.0, now->second + "/" + full->second);
                });
        }
        if (has(dir, "status")) {
            add("status", "State", "", "status", [s](PowerSupplyFiles& f) -> Value {
                auto t = f.text(s->dir + "/status");
                if (!t || t->empty()) return std::nullopt;
                return PowerSupplyValue{std::nullopt, *t, *t};
            });
        }
        if (has(dir, "voltage_now")) {
            add(
                "voltage_now", "Voltage", "V", "voltage_now",
                [s](PowerSupplyFiles& f) -> Value {
                    const auto v = s->number(f, "voltage_now");
                    if (!v) return std::nullopt;
                    return made(v->first / 1e6, v->second);
                },
                SMCCategory::voltages);
        }
        if (has(dir, "current_now") || (has(dir, "power_now") && has(dir, "voltage_now"))) {
            const bool direct = has(dir, "current_now");
            add(
                "current_now", "Current", "A", direct ? "current_now" : "power_now",
                [s, direct](PowerSupplyFiles& f) -> Value {
                    if (direct) {
                        const auto c = s->number(f, "current_now");
                        if (!c) return std::nullopt;
                        return made(signedBy(s->direction(f), c->first / 1e6), c->second);
                    }
                    const auto p = s->number(f, "power_now");
                    const auto v = s->number(f, "voltage_now");
                    if (!p || !v || v->first <= 0) return std::nullopt;
                    return made(signedBy(s->direction(f), p->first / v->first), p->second + "/" + v->second);
                },
                SMCCategory::currents);
        }
        if (has(dir, "power_now") || (has(dir, "current_now") && has(dir, "voltage_now"))) {
            const bool direct = has(dir, "power_now");
            add(
                "power_now", "Power", "W", direct ? "power_now" : "current_now",
                [s, direct](PowerSupplyFiles& f) -> Value {
                    if (direct) {
                        const auto p = s->number(f, "power_now");
                        if (!p) return std::nullopt;
                        return made(signedBy(s->direction(f), p->first / 1e6), p->second);
                    }
                    const auto c = s->number(f, "current_now");
                    const auto v = s->number(f, "voltage_now");
                    if (!c || !v) return std::nullopt;
                    return made(signedBy(s->direction(f), c->first * v->first / 1e12), c->second + "*" + v->second);
                },
                SMCCategory::power);
        }
        const std::pair<const char*, const char*> amounts[] = {
            {"now", "Remaining"}, {"full", "Full Charge"}, {"full_design", "Design Capacity"}};
        for (const auto& [what, name] : amounts) {
            const std::string property = family + "_" + what;
            if (!has(dir, property)) continue;
            const bool energy = plan.energyBased;
            add(property, name, energy ? "Wh" : "mAh", property, [s, property, energy](PowerSupplyFiles& f) -> Value {
                const auto v = s->number(f, property);
                if (!v || v->first < 0) return std::nullopt;
                return made(energy ? v->first / 1e6 : std::round(v->first / 1000.0), v->second);
            });
        }
        if (has(dir, "cycle_count")) {
            add("cycle_count", "Cycle Count", "", "cycle_count", [s](PowerSupplyFiles& f) -> Value {
                const auto c = s->number(f, "cycle_count");
                if (!c || c->first < 0) return std::nullopt;
                return made(c->first, c->second);
            });
        }
        if (has(dir, "temp")) {
            add("temp", "Temperature", "\u00B0C", "temp", [s](PowerSupplyFiles& f) -> Value {
                const auto t = s->number(f, "temp");
                if (!t) return std::nullopt;
                return made(t->first / 10.0, t->second);  // tenths of a degree
            });
        }
        // Times in minutes: the kernel's own where it gives them, else from the rate.
        const bool rate = has(dir, plan.energyBased ? "power_now" : "current_now");
        for (const bool toEmpty : {true, false}) {
            const std::string own = toEmpty ? "time_to_empty_now" : "time_to_full_now";
            if (!has(dir, own) && !(rate && has(dir, family + "_now") && (toEmpty || has(dir, family + "_full"))))
                continue;
            const bool energy = plan.energyBased;
            PowerSupplyInput* input =
                add(own, toEmpty ? "Time to Empty" : "Time to Full", "min", has(dir, own) ? own : "status",
                    [s, own, toEmpty, energy, family](PowerSupplyFiles& f) -> Value {
                        const int direction = s->direction(f);
                        if (direction != (toEmpty ? -1 : 1)) return PowerSupplyValue{};  // does not apply now
                        if (const auto seconds = s->number(f, own); seconds && seconds->first > 0)
                            return made(std::round(seconds->first / 60.0), seconds->second);
                        const auto now = s->number(f, family + "_now");
                        const auto r = s->number(f, energy ? "power_now" : "current_now");
                        if (!now || !r || r->first == 0) return std::nullopt;
                        double left = now->first;
                        std::string raw = now->second;
                        if (!toEmpty) {
                            const auto full = s->number(f, family + "_full");
                            if (!full) return std::nullopt;
                            left = std::max(0.0, full->first - now->first);
                            raw = full->second + "-" + raw;
                        }
                        return made(std::round(left / std::fabs(r->first) * 60.0), raw + "/" + r->second);
                    });
            input->conditional = true;
        }
    }
    for (const auto& [name, dir] : found.mains) {
        if (!has(dir, "online")) continue;
        PowerSupplyInput& input = inputs.emplace_back();
        input.key = fmt::format("power_supply/{}/online", name);
        input.supply = name;
        input.property = "online";
        input.name = "Power Adapter Online";
        input.category = SMCCategory::battery;
        input.file = dir + "/online";
        input.read = [dir = dir](PowerSupplyFiles& f) -> Value {
            const auto t = f.text(dir + "/online");
            const auto v = t ? parseSysfsInteger(*t) : std::nullopt;
            if (!v) return std::nullopt;
            return made(*v != 0 ? 1.0 : 0.0, *t);
        };
    }
    return inputs;
}

std::map<std::string, std::string> legacyPowerSupplyKeys(const std::string& root) {
    std::map<std::string, std::string> out;
    const Found found = find(root);
    for (std::size_t i = 0; i < found.batteries.size() && i < 10; ++i) {
        const auto& b = found.batteries[i];
        const std::string n = std::to_string(i);
        const auto key = [&b](const std::string& property) {
            return fmt::format("power_supply/{}/{}", b.name, property);
        };
        const std::string family = b.energyBased ? "energy" : "charge";
        const auto& dir = b.dir;
        if (has(dir, "voltage_now")) out["B" + n + "AV"] = key("voltage_now");
        if (has(dir, "current_now") || (has(dir, "power_now") && has(dir, "voltage_now")))
            out["B" + n + "AC"] = key("current_now");
        if (has(dir, "power_now") || (has(dir, "current_now") && has(dir, "voltage_now")))
            out["B" + n + "AP"] = key("power_now");
        if (has(dir, family + "_now")) out["B" + n + "RM"] = key(family + "_now");
        if (has(dir, family + "_full")) out["B" + n + "FC"] = key(family + "_full");
        if (has(dir, family + "_full_design")) out["B" + n + "DC"] = key(family + "_full_design");
        if (has(dir, "cycle_count")) out["B" + n + "CT"] = key("cycle_count");
        if (has(dir, "temp")) out["TB" + n + "T"] = key("temp");
    }
    for (const auto& [name, dir] : found.mains) {
        if (has(dir, "online")) {
            out["CH0B"] = fmt::format("power_supply/{}/online", name);
            break;
        }
    }
    return out;
}

}  // namespace kelvane
