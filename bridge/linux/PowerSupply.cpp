#include "PowerSupply.h"

#include <cmath>
#include <fmt/format.h>
#include <memory>
#include <optional>

#include "SysfsFile.h"

namespace kelvane {

namespace {

struct Battery {
    std::string dir;
    bool energyBased = false;

    std::optional<double> number(const char* attribute) const {
        const auto v = readSysfsInteger(dir + "/" + attribute);
        if (!v) return std::nullopt;
        return static_cast<double>(*v);
    }
    bool has(const char* attribute) const { return readSysfsBytes(dir + "/" + attribute, 64).has_value(); }

    // +1 charging, -1 discharging, 0 when the status says neither.
    int direction() const {
        const auto status = readSysfsText(dir + "/status");
        if (!status) return 0;
        if (*status == "Charging") return 1;
        if (*status == "Discharging") return -1;
        return 0;
    }
    static double signedBy(int direction, double value) {
        if (direction > 0) return std::fabs(value);
        if (direction < 0) return -std::fabs(value);
        return value;
    }

    std::optional<double> volts() const {
        const auto v = number("voltage_now");
        if (!v) return std::nullopt;
        return *v / 1e6;
    }
    std::optional<double> amperes() const {
        if (const auto c = number("current_now")) return signedBy(direction(), *c / 1e6);
        const auto p = number("power_now");
        const auto v = number("voltage_now");
        if (!p || !v || *v <= 0) return std::nullopt;
        return signedBy(direction(), *p / *v);
    }
    std::optional<double> watts() const {
        if (const auto p = number("power_now")) return signedBy(direction(), *p / 1e6);
        const auto c = number("current_now");
        const auto v = number("voltage_now");
        if (!c || !v) return std::nullopt;
        return signedBy(direction(), *c * *v / 1e12);
    }
    // Charge in mAh of "charge_X", or "energy_X" at the design voltage.
    std::optional<double> milliampHours(const char* what) const {
        if (!energyBased) {
            const auto c = number(fmt::format("charge_{}", what).c_str());
            if (!c) return std::nullopt;
            return *c / 1000.0;
        }
        const auto e = number(fmt::format("energy_{}", what).c_str());
        if (!e) return std::nullopt;
        auto v = number("voltage_min_design");
        if (!v || *v <= 0) v = number("voltage_now");
        if (!v || *v <= 0) return std::nullopt;
        return *e / *v * 1000.0;
    }
};

using Reader = std::function<std::optional<double>()>;

EmulatedKey fltKey(std::string key, Reader read, std::string source) {
    return {std::move(key), "flt ", 4, kSMCAttributeReadable,
            [read = std::move(read)](std::uint8_t* out) {
                const auto v = read();
                if (!v || !std::isfinite(*v)) return false;
                encodeFlt(*v, out);
                return true;
            },
            std::move(source)};
}

EmulatedKey ui16Key(std::string key, Reader read, std::string source) {
    return {std::move(key), "ui16", 2, kSMCAttributeReadable,
            [read = std::move(read)](std::uint8_t* out) {
                const auto v = read();
                if (!v || !std::isfinite(*v) || *v < 0) return false;
                encodeUi16(*v, out);
                return true;
            },
            std::move(source)};
}

}  // namespace

std::vector<EmulatedKey> powerSupplyKeys(const std::string& root) {
    std::vector<EmulatedKey> keys;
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
        const auto src = [&](const char* what) { return fmt::format("{} {}", dir, what); };
        const char* family = b->energyBased ? "energy" : "charge";

        if (b->has("voltage_now")) keys.push_back(fltKey("B" + n + "AV", [b] { return b->volts(); }, src("voltage_now")));
        if (b->has("current_now") || (b->has("power_now") && b->has("voltage_now")))
            keys.push_back(fltKey("B" + n + "AC", [b] { return b->amperes(); }, src("current_now")));
        if (b->has("power_now") || (b->has("current_now") && b->has("voltage_now")))
            keys.push_back(fltKey("B" + n + "AP", [b] { return b->watts(); }, src("power_now")));
        const std::pair<const char*, const char*> capacities[] = {{"RM", "now"}, {"FC", "full"}, {"DC", "full_design"}};
        for (const auto& [suffix, what] : capacities) {
            if (!b->has(fmt::format("{}_{}", family, what).c_str())) continue;
            keys.push_back(ui16Key("B" + n + suffix, [b, w = what] { return b->milliampHours(w); },
                                   src(fmt::format("{}_{}", family, what).c_str())));
        }
        if (b->has("cycle_count")) keys.push_back(ui16Key("B" + n + "CT", [b] { return b->number("cycle_count"); }, src("cycle_count")));
        if (b->has("temp"))
            keys.push_back(fltKey("TB" + n + "T",
                                  [b]() -> std::optional<double> {
                                      const auto t = b->number("temp");
                                      if (!t) return std::nullopt;
                                      return *t / 10.0;  // tenths of a degree
                                  },
                                  src("temp")));
    }
    if (!mains.empty()) {
        keys.push_back({"CH0B", "flag", 1, kSMCAttributeReadable,
                        [mains](std::uint8_t* out) {
                            bool any = false;
                            bool online = false;
                            for (const auto& dir : mains) {
                                const auto v = readSysfsInteger(dir + "/online");
                                if (!v) continue;
                                any = true;
                                online = online || *v != 0;
                            }
                            if (!any) return false;
                            out[0] = online ? 1 : 0;
                            return true;
                        },
                        fmt::format("{} online", mains.front())});
    }
    return keys;
}

}  // namespace kelvane
