#include "PowerSupply.h"

#include <cmath>
#include <fmt/format.h>
#include <map>
#include <memory>

#include "SysfsFile.h"

namespace kelvane {

namespace {

using Sample = std::optional<HwmonSample>;

// The files read in this thread's pass; no pass: nothing is kept.
thread_local bool inPass = false;
thread_local std::map<std::string, std::optional<std::string>> passFiles;

std::optional<std::string> fileText(const std::string& path) {
    if (!inPass) return readSysfsBytes(path, 64);
    const auto it = passFiles.find(path);
    if (it != passFiles.end()) return it->second;
    auto text = readSysfsBytes(path, 64);
    passFiles.emplace(path, text);
    return text;
}

struct Battery {
    std::string dir;
    bool energyBased = false;
    std::optional<double> designVoltage;  // µV; a design value, read once
    bool reportsCurrent = false;          // current_now, else current from power and voltage
    bool reportsPower = false;            // power_now, else power from current and voltage

    Sample number(const std::string& attribute) const {
        auto text = fileText(dir + "/" + attribute);
        if (!text) return std::nullopt;
        if (!text->empty() && text->back() == '\n') text->pop_back();
        const auto v = parseSysfsInteger(*text);
        if (!v) return std::nullopt;
        return HwmonSample{static_cast<double>(*v), std::move(*text)};
    }
    bool has(const std::string& attribute) const { return readSysfsBytes(dir + "/" + attribute, 64).has_value(); }

    // +1 charging, -1 discharging, 0 when the status says neither.
    int direction() const {
        auto status = fileText(dir + "/status");
        if (!status) return 0;
        if (!status->empty() && status->back() == '\n') status->pop_back();
        if (*status == "Charging") return 1;
        if (*status == "Discharging") return -1;
        return 0;
    }
    static double signedBy(int direction, double value) {
        if (direction > 0) return std::fabs(value);
        if (direction < 0) return -std::fabs(value);
        return value;
    }
    static Sample made(double value, std::string raw) {
        if (!std::isfinite(value)) return std::nullopt;
        return HwmonSample{value, std::move(raw)};
    }

    Sample volts() const {
        const auto v = number("voltage_now");
        if (!v) return std::nullopt;
        return made(v->value / 1e6, v->raw);
    }
    Sample amperes() const {
        if (reportsCurrent) {
            const auto c = number("current_now");
            if (!c) return std::nullopt;
            return made(signedBy(direction(), c->value / 1e6), c->raw);
        }
        const auto p = number("power_now");
        const auto v = number("voltage_now");
        if (!p || !v || v->value <= 0) return std::nullopt;
        return made(signedBy(direction(), p->value / v->value), p->raw + "/" + v->raw);
    }
    Sample watts() const {
        if (reportsPower) {
            const auto p = number("power_now");
            if (!p) return std::nullopt;
            return made(signedBy(direction(), p->value / 1e6), p->raw);
        }
        const auto c = number("current_now");
        const auto v = number("voltage_now");
        if (!c || !v) return std::nullopt;
        return made(signedBy(direction(), c->value * v->value / 1e12), c->raw + "*" + v->raw);
    }
    // Charge in mAh of "charge_X", or "energy_X" at the design voltage.
    Sample milliampHours(const std::string& what) const {
        if (!energyBased) {
            const auto c = number("charge_" + what);
            if (!c || c->value < 0) return std::nullopt;
            return made(std::round(c->value / 1000.0), c->raw);
        }
        const auto e = number("energy_" + what);
        if (!e || e->value < 0) return std::nullopt;
        std::optional<double> volts = designVoltage;
        if (!volts) {
            const auto now = number("voltage_now");
            if (now && now->value > 0) volts = now->value;
        }
        if (!volts) return std::nullopt;
        return made(std::round(e->value / *volts * 1000.0), e->raw);
    }
};

}  // namespace

std::vector<PowerSupplyInput> powerSupplyInputs(const std::string& root) {
    std::vector<PowerSupplyInput> inputs;
    std::vector<std::string> mains;
    int index = 0;
    for (const auto& name : listSysfsDirectory(root)) {
        const auto dir = root + "/" + name;
        const auto type = readSysfsText(dir + "/type");
        if (!type) continue;
        if (*type == "Mains") {
            mains.push_back(dir);
            continue;
        }
        if (*type != "Battery" || index > 9) continue;
        if (const auto present = readSysfsInteger(dir + "/present"); present && *present == 0) continue;

        auto b = std::make_shared<Battery>();
        b->dir = dir;
        b->energyBased = !b->has("charge_now") && !b->has("charge_full") &&
                         (b->has("energy_now") || b->has("energy_full"));
        const auto n = std::to_string(index++);
        const std::string family = b->energyBased ? "energy" : "charge";
        b->reportsCurrent = b->has("current_now");
        b->reportsPower = b->has("power_now");
        if (const auto design = b->number("voltage_min_design"); design && design->value > 0)
            b->designVoltage = design->value;

        if (b->has("voltage_now")) inputs.push_back({"B" + n + "AV", [b] { return b->volts(); }});
        if (b->has("current_now") || (b->has("power_now") && b->has("voltage_now")))
            inputs.push_back({"B" + n + "AC", [b] { return b->amperes(); }});
        if (b->has("power_now") || (b->has("current_now") && b->has("voltage_now")))
            inputs.push_back({"B" + n + "AP", [b] { return b->watts(); }});
        const std::pair<const char*, const char*> capacities[] = {{"RM", "now"}, {"FC", "full"}, {"DC", "full_design"}};
        for (const auto& [suffix, what] : capacities) {
            if (!b->has(family + "_" + what)) continue;
            inputs.push_back({"B" + n + suffix, [b, w = std::string(what)] { return b->milliampHours(w); }});
        }
        if (b->has("cycle_count"))
            inputs.push_back({"B" + n + "CT", [b]() -> Sample {
                                  auto c = b->number("cycle_count");
                                  if (!c || c->value < 0) return std::nullopt;
                                  return c;
                              }});
        if (b->has("temp"))
            inputs.push_back({"TB" + n + "T", [b]() -> Sample {
                                  const auto t = b->number("temp");
                                  if (!t) return std::nullopt;
                                  return Battery::made(t->value / 10.0, t->raw);  // tenths of a degree
                              }});
    }
    if (!mains.empty()) {
        inputs.push_back({"CH0B", [mains]() -> Sample {
                              bool any = false;
                              bool online = false;
                              std::string raw;
                              for (const auto& dir : mains) {
                                  const auto v = readSysfsInteger(dir + "/online");
                                  if (!v) continue;
                                  any = true;
                                  online = online || *v != 0;
                                  raw += (raw.empty() ? "" : " ") + std::to_string(*v);
                              }
                              if (!any) return std::nullopt;
                              return HwmonSample{online ? 1.0 : 0.0, raw};
                          }});
    }
    return inputs;
}

PowerSupplyPass::PowerSupplyPass() {
    inPass = true;
    passFiles.clear();
}

PowerSupplyPass::~PowerSupplyPass() {
    inPass = false;
    passFiles.clear();
}

}  // namespace kelvane
