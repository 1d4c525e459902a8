// SPDX-License-Identifier: GPL-3.0-or-later
#include "HwmonKeyMap.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <tuple>

namespace kelvane {

namespace {

using K = HwmonKind;
using C = HwmonChipClass;

// One row: a sensor of this class and kind whose label matches `pattern`
// prefers `key`. Patterns work on normalised labels: '*' is any text, '#' a
// run of digits (its number fills {#}). In keys {s} is the chip's ordinal,
// {S} the ordinal plus one, {n} the channel number, all as one hex digit. A
// key "-" ends the search for that label. Rows with the pattern "*" apply
// only when no other row of the class and kind matched any label, or
// always when marked so.
struct Rule {
    C chipClass;
    K kind;
    std::string_view pattern;
    std::string_view key;
    // Only looked at for rows with the pattern "*".
    bool always = false;
};

// Row order is preference order, since hwmonKeyChoice collects the keys of all matching rows. A
// repeated pattern therefore offers a second choice: a "*board*" label asks for TMB1, then TMB2.
// The "-" row for "*5vsb*" has to stay above "*vsb*", because it only stops the rows after it.
// Patterns must be written as normalised labels look, in lower case without blanks, '_' or '-', or
// they never match.
constexpr std::array kRules{
    // coretemp, k10temp, zenpower
    Rule{C::cpu, K::temperature, "packageid#", "TC{#}T"},
    Rule{C::cpu, K::temperature, "physicalid#", "TC{#}T"},
    Rule{C::cpu, K::temperature, "core#", "TC{#}C"},
    Rule{C::cpu, K::temperature, "tctl", "TC{s}T"},
    Rule{C::cpu, K::temperature, "tdie", "TC{s}D"},
    Rule{C::cpu, K::temperature, "tccd#", "Ts{#}C"},
    Rule{C::cpu, K::temperature, "*", "TC{s}T"},
    Rule{C::cpu, K::voltage, "svi2core", "VCOR"},
    Rule{C::cpu, K::voltage, "*vcore*", "VCOR"},
    Rule{C::cpu, K::voltage, "svi2soc", "VC0S"},
    Rule{C::cpu, K::current, "svi2ccore", "ICS0"},
    Rule{C::cpu, K::current, "svi2csoc", "IC0S"},
    Rule{C::cpu, K::current, "*", "IC0C"},
    Rule{C::cpu, K::power, "svi2pcore", "PCPC"},
    Rule{C::cpu, K::power, "*", "PCPR"},
    // x86_pkg_temp thermal zone
    Rule{C::cpuPackage, K::temperature, "*", "TC{s}p"},
    // amdgpu, radeon, nouveau, i915
    Rule{C::gpu, K::temperature, "edge", "TG{s}D"},
    Rule{C::gpu, K::temperature, "junction", "TG{s}C"},
    Rule{C::gpu, K::temperature, "hotspot", "TG{s}C"},
    Rule{C::gpu, K::temperature, "mem", "TG{s}M"},
    Rule{C::gpu, K::temperature, "*vram*", "TG{s}M"},
    Rule{C::gpu, K::temperature, "*", "TG{s}D"},
    Rule{C::gpu, K::power, "*", "PG{s}C"},
    Rule{C::gpu, K::power, "*", "PG{s}R"},
    Rule{C::gpu, K::voltage, "*gfx*", "VG{s}C"},
    Rule{C::gpu, K::current, "*", "IG{s}C"},
    // drives
    Rule{C::nvme, K::temperature, "composite", "TN{s}P"},
    Rule{C::nvme, K::temperature, "sensor1", "TN{s}D"},
    Rule{C::nvme, K::temperature, "sensor#", "TN{s}{#}"},
    Rule{C::nvme, K::temperature, "*", "TN{s}P"},
    Rule{C::sata, K::temperature, "*", "TS{s}P"},
    // memory modules
    Rule{C::dimm, K::temperature, "*", "TM{S}P"},
    // chipset, Wi-Fi, ACPI thermal zones
    Rule{C::pch, K::temperature, "*", "TPCH"},
    Rule{C::pch, K::temperature, "*", "TPCD"},
    Rule{C::pch, K::temperature, "*", "TP0P"},
    Rule{C::wifi, K::temperature, "*", "TW{s}P"},
    Rule{C::thermalZone, K::temperature, "*", "THRM"},
    // Super I/O and embedded controllers: by what the label names
    Rule{C::board, K::temperature, "*cpu*", "TCPU"},
    Rule{C::board, K::temperature, "*peci*", "TCPU"},
    Rule{C::board, K::temperature, "*gpu*", "TGPU"},
    Rule{C::board, K::temperature, "*pch*", "TPCH"},
    Rule{C::board, K::temperature, "*chipset*", "TPCH"},
    Rule{C::board, K::temperature, "*vrm*", "TVRM"},
    Rule{C::board, K::temperature, "*mos*", "TMOS"},
    Rule{C::board, K::temperature, "*sys*", "TSYS"},
    Rule{C::board, K::temperature, "*board*", "TMB1"},
    Rule{C::board, K::temperature, "*board*", "TMB2"},
    Rule{C::board, K::temperature, "mb*", "TMB1"},
    Rule{C::board, K::temperature, "mb*", "TMB2"},
    Rule{C::board, K::temperature, "*ambient*", "TA0P"},
    Rule{C::board, K::temperature, "*ambient*", "TAMB"},
    Rule{C::board, K::temperature, "*aux*", "TAUX"},
    Rule{C::board, K::temperature, "*dimm*", "TM0S"},
    Rule{C::board, K::temperature, "*memory*", "TM0S"},
    Rule{C::board, K::temperature, "*wifi*", "TW0P"},
    Rule{C::board, K::voltage, "*5vsb*", "-"},
    Rule{C::board, K::voltage, "*vsb*", "VSB3"},
    Rule{C::board, K::voltage, "*vcore*", "VCOR"},
    Rule{C::board, K::voltage, "cpucore", "VCOR"},
    Rule{C::board, K::voltage, "+12v", "V12R"},
    Rule{C::board, K::voltage, "12v", "V12R"},
    Rule{C::board, K::voltage, "+12.0v", "V12R"},
    Rule{C::board, K::voltage, "12vcc", "V12R"},
    Rule{C::board, K::voltage, "v12", "V12R"},
    Rule{C::board, K::voltage, "+5v", "V50R"},
    Rule{C::board, K::voltage, "5v", "V50R"},
    Rule{C::board, K::voltage, "+5.0v", "V50R"},
    Rule{C::board, K::voltage, "5vcc", "V50R"},
    Rule{C::board, K::voltage, "v5", "V50R"},
    Rule{C::board, K::voltage, "+3.3v", "V33R"},
    Rule{C::board, K::voltage, "3.3v", "V33R"},
    Rule{C::board, K::voltage, "3v3", "V33R"},
    Rule{C::board, K::voltage, "3vcc", "V33R"},
    Rule{C::board, K::voltage, "v3.3", "V33R"},
    Rule{C::board, K::voltage, "vbat*", "VBAT"},
    Rule{C::board, K::voltage, "*cmos*", "VBAT"},
    Rule{C::board, K::voltage, "vtt*", "VTT "},
    Rule{C::board, K::voltage, "vaxg*", "VAXG"},
    Rule{C::board, K::voltage, "vccio", "VIO "},
    Rule{C::board, K::voltage, "vio", "VIO "},
    Rule{C::board, K::voltage, "vccsa", "VSA "},
    Rule{C::board, K::voltage, "vsa", "VSA "},
    Rule{C::board, K::voltage, "*pll*", "VPLL"},
    Rule{C::board, K::voltage, "vcc", "VCC "},
    Rule{C::board, K::voltage, "*", "VIN{n}", true},
    Rule{C::board, K::current, "*cpu*", "IC0C"},
    Rule{C::board, K::power, "*cpu*", "PCPR"},
};

constexpr std::string_view kHex = "0123456789ABCDEF";

// A placeholder fills exactly one character of a key: 10 gives 'A', while 16 or a negative number
// gives nothing and so rules the key out.
std::optional<char> hexDigit(long value) {
    if (value < 0 || value > 15) return std::nullopt;
    return kHex[static_cast<std::size_t>(value)];
}

// Glob with '*' and '#'; `number` receives the value of the last '#'.
bool globMatch(std::string_view pattern, std::string_view text, long& number) {
    if (pattern.empty()) return text.empty();
    if (pattern.front() == '*') {
        const auto rest = pattern.substr(1);
        if (rest.empty()) return true;
        for (std::size_t skip = 0; skip <= text.size(); ++skip) {
            // Only where the next literal can start.
            if (rest.front() != '#' && rest.front() != '*' && (skip == text.size() || text[skip] != rest.front()))
                continue;
            if (globMatch(rest, text.substr(skip), number)) return true;
        }
        return false;
    }
    if (pattern.front() == '#') {
        std::size_t digits = 0;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
        // Take every digit: "core12" is core 12, never core 1 then "2".
        if (digits == 0 || digits > 6) return false;
        long value = 0;
        for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (text[i] - '0');
        if (!globMatch(pattern.substr(1), text.substr(digits), number)) return false;
        number = value;
        return true;
    }
    if (text.empty() || pattern.front() != text.front()) return false;
    return globMatch(pattern.substr(1), text.substr(1), number);
}

// Fills the placeholders of a rule's key. "TC{#}C" with number 12 gives "TCCC"; with number 16 it
// gives no key at all, rather than a shortened or ambiguous one.
std::optional<std::string> expand(std::string_view tpl, const HwmonKeyRequest& r, long number) {
    std::string out;
    for (std::size_t i = 0; i < tpl.size(); ++i) {
        if (tpl[i] != '{') {
            out += tpl[i];
            continue;
        }
        const auto close = tpl.find('}', i);
        if (close == std::string_view::npos) return std::nullopt;
        const auto name = tpl.substr(i + 1, close - i - 1);
        std::optional<char> digit;
        if (name == "#") digit = hexDigit(number);
        else if (name == "s") digit = hexDigit(r.ordinal);
        else if (name == "S") digit = hexDigit(r.ordinal + 1);
        else if (name == "n") digit = hexDigit(r.number);
        // Reached for a number outside one hex digit as well as for an unknown placeholder name.
        if (!digit) return std::nullopt;
        out += *digit;
        i = close;
    }
    // Keys are four characters long, so a table row of another length yields nothing.
    if (out.size() != 4) return std::nullopt;
    return out;
}

bool isKeyLike(std::string_view text, char first) {
    return text.size() == 4 && text.front() == first &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// A key already listed keeps its earlier, better place.
void addUnique(std::vector<std::string>& keys, std::string key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
}

// The suffix is the outer loop, so the middle character runs through first: "TA" with the hex
// digits and "TXYZ" gives TA0T to TAFT, then TA0X and so on, 64 keys in all.
std::vector<std::string> family(std::string_view prefix, std::string_view middle, std::string_view suffixes) {
    std::vector<std::string> keys;
    for (char s : suffixes)
        for (char m : middle) keys.push_back(std::string(prefix) + m + s);
    return keys;
}

// Generic keys that still get a definition and mean nothing more specific.
std::vector<std::string> makeGenericFallback(HwmonKind kind) {
    switch (kind) {
        case K::temperature: return family("TA", kHex, "TXYZ");
        case K::voltage: {
            std::vector<std::string> keys;
            for (char c : std::string_view("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
                keys.push_back(std::string("VIN") + c);
            for (char a : kHex)
                for (char b : kHex) keys.push_back(std::string("VJ") + a + b);
            return keys;
        }
        case K::current: {
            std::vector<std::string> keys;
            for (char a : kHex)
                for (char b : kHex) keys.push_back(std::string("IX") + a + b);
            return keys;
        }
        case K::power: {
            std::vector<std::string> keys;
            for (char a : std::string_view("XYZ"))
                for (char b : kHex) keys.push_back(std::string("PC") + a + b);
            return keys;
        }
        case K::fan: return {};
    }
    return {};
}

// Each made when a sensor of its kind first needs it: most machines have no current or power input.
const std::vector<std::string>& genericFallback(HwmonKind kind) {
    switch (kind) {
        case K::temperature: {
            static const std::vector<std::string> list = makeGenericFallback(K::temperature);
            return list;
        }
        case K::voltage: {
            static const std::vector<std::string> list = makeGenericFallback(K::voltage);
            return list;
        }
        case K::current: {
            static const std::vector<std::string> list = makeGenericFallback(K::current);
            return list;
        }
        case K::power: {
            static const std::vector<std::string> list = makeGenericFallback(K::power);
            return list;
        }
        case K::fan: break;
    }
    static const std::vector<std::string> none;
    return none;
}

// The class's own keys before the generic ones; none when the class adds nothing.
std::vector<std::string> makeFallback(const HwmonKeyRequest& r) {
    std::vector<std::string> keys;
    const auto own = hexDigit(r.ordinal);
    if (r.kind == K::temperature) {
        if (r.chipClass == C::cpu || r.chipClass == C::cpuPackage) keys = family("Ts", kHex, "C");
        if (r.chipClass == C::gpu && own) keys = family(std::string("TG") + *own, "", "T0123456789ABEFGIJKL");
        if (r.chipClass == C::nvme && own)
            keys = family(std::string("TN") + *own, "", "23456789ABCEFGHIJKLMNOQRSTUVWXYZ");
        if (r.chipClass == C::dimm) keys = family("TM", "123456789ABCDEF", "P");
        if (r.chipClass == C::wifi) keys = family("TW", kHex, "P");
    }
    if (r.kind == K::power && r.chipClass == C::gpu && own) keys = family(std::string("PG") + *own, "", "0123456789");
    if (keys.empty()) return keys;
    const auto& generic = genericFallback(r.kind);
    keys.insert(keys.end(), generic.begin(), generic.end());
    return keys;
}

}  // namespace

// Gives a default-made list real iterators. The vector is static, so begin() and end() come from
// the same object and stay valid.
const std::vector<std::string>& HwmonKeyList::none() {
    static const std::vector<std::string> empty;
    return empty;
}

HwmonKeyList HwmonKeyLists::fallbackFor(const HwmonKeyRequest& r) {
    const bool ownOrdinal = r.chipClass == C::gpu || r.chipClass == C::nvme;
    auto& list = lists_[{r.chipClass, r.kind, ownOrdinal ? r.ordinal : 0}];
    if (!list) {
        auto keys = makeFallback(r);
        // The generic lists are never destroyed: a pointer that owns nothing will do.
        list = keys.empty()
                   ? std::shared_ptr<const std::vector<std::string>>(std::shared_ptr<void>(), &genericFallback(r.kind))
                   : std::make_shared<const std::vector<std::string>>(std::move(keys));
    }
    return HwmonKeyList(list);
}

// Also drops line breaks. "Package id 0" becomes "packageid0", which the "packageid#" row matches
// with number 0 and turns into TC0T.
std::string normaliseHwmonLabel(std::string_view label) {
    std::string out;
    for (char c : label) {
        if (c == ' ' || c == '\t' || c == '_' || c == '-' || c == '\n' || c == '\r') continue;
        // The cast matters: tolower is undefined for the negative values a plain char can hold.
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

HwmonChipClass classifyHwmonChip(std::string_view name, std::string_view devicePath) {
    // Tested before the names, so a power supply is recognised whatever its chip is called.
    if (devicePath.find("/power_supply/") != std::string_view::npos) return C::powerSupply;
    auto is = [&](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    auto startsWith = [&](std::initializer_list<std::string_view> prefixes) {
        return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return name.starts_with(p); });
    };
    if (name == "applesmc") return C::applesmc;
    if (is({"coretemp", "k10temp", "k8temp", "zenpower", "via_cputemp", "via-cputemp", "fam15h_power", "cpu_thermal"}))
        return C::cpu;
    if (startsWith({"x86_pkg_temp", "pkg-temp", "pkg_temp"})) return C::cpuPackage;
    if (is({"amdgpu", "radeon", "nouveau", "i915", "xe", "gpu_thermal"})) return C::gpu;
    if (name == "nvme") return C::nvme;
    if (name == "drivetemp") return C::sata;
    if (is({"jc42", "spd5118"})) return C::dimm;
    if (startsWith({"pch_"})) return C::pch;
    if (startsWith({"iwlwifi", "ath10k", "ath11k", "ath12k", "mt76", "mt79", "rtw8"})) return C::wifi;
    if (name == "acpitz") return C::thermalZone;
    // Any name not recognised above counts as a board chip, whose rows go by the label's wording.
    return C::board;
}

HwmonKeyChoice hwmonKeyChoice(const HwmonKeyRequest& r, HwmonKeyLists& lists) {
    HwmonKeyChoice choice;
    if (r.chipClass == C::powerSupply || r.kind == K::fan) return choice;

    if (r.chipClass == C::applesmc) {
        // The driver names its temperatures by their SMC keys.
        if (r.kind != K::temperature) return choice;
        if (isKeyLike(r.label, 'T')) addUnique(choice.preferred, r.label);
        if (isKeyLike(r.driverLabel, 'T')) addUnique(choice.preferred, r.driverLabel);
        static const auto appleFallback =
            std::make_shared<const std::vector<std::string>>(genericFallback(K::temperature));
        choice.fallback = HwmonKeyList(appleFallback);
        choice.type = "sp78";
        return choice;
    }

    std::vector<std::string> labels{normaliseHwmonLabel(r.label)};
    if (!r.driverLabel.empty()) {
        auto driver = normaliseHwmonLabel(r.driverLabel);
        if (driver != labels.front()) labels.push_back(std::move(driver));
    }
    bool matched = false;
    for (const auto& label : labels) {
        for (const auto& rule : kRules) {
            if (rule.chipClass != r.chipClass || rule.kind != r.kind || rule.pattern == "*") continue;
            long number = -1;
            if (!globMatch(rule.pattern, label, number)) continue;
            if (rule.key == "-") break;
            matched = true;
            if (auto key = expand(rule.key, r, number)) addUnique(choice.preferred, std::move(*key));
        }
    }
    for (const auto& rule : kRules) {
        if (rule.chipClass != r.chipClass || rule.kind != r.kind || rule.pattern != "*") continue;
        if (!matched || rule.always) {
            if (auto key = expand(rule.key, r, -1)) addUnique(choice.preferred, std::move(*key));
        }
    }
    choice.fallback = lists.fallbackFor(r);
    choice.type = "flt ";
    return choice;
}

std::vector<std::optional<std::string>> assignHwmonKeys(const std::vector<HwmonKeyChoice>& choices,
                                                        std::set<std::string> taken) {
    std::vector<std::optional<std::string>> keys(choices.size());
    for (std::size_t i = 0; i < choices.size(); ++i) {
        for (const auto& k : choices[i].preferred) {
            // insert reports whether the key was still free and claims it in the same step.
            // Earlier sensors win: of two that want only TCPU, the second is left for the fallback
            // pass.
            if (taken.insert(k).second) {
                keys[i] = k;
                break;
            }
        }
    }
    // Keys only ever become taken: a later sensor with the same list goes on where the
    // last one stopped, instead of trying every taken key again.
    std::map<const void*, std::size_t> resume;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        // Passes over sensors that got a preferred key and those with no type, which are not to
        // have a key.
        if (keys[i] || choices[i].type.empty()) continue;
        const HwmonKeyList& list = choices[i].fallback;
        // A reference, so the progress made here is kept for the next sensor with the same list.
        // Different lists may contain the same generic keys; the taken set keeps those apart.
        std::size_t& next = resume[list.identity()];
        for (; next < list.size(); ++next) {
            const auto& k = *(list.begin() + static_cast<std::ptrdiff_t>(next));
            if (taken.insert(k).second) {
                keys[i] = k;
                // The break skips the loop's own increment, so the position is moved past the key
                // just given. When a list runs out, the sensor stays without a key.
                ++next;
                break;
            }
        }
    }
    return keys;
}

}  // namespace kelvane
