#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "KelvaneStore.h"
#include "NativeMacSupport.h"
#include "StoreText.h"
#include "bridge/SMCBridge.h"
#include "catalogue/SMCKeyDatabase.h"

namespace kelvane {

namespace {

bool hasFiniteNumber(const SMCKeyDictionary& dictionary) {
    return dictionary.numericValue && std::isfinite(*dictionary.numericValue);
}

bool hasFourCharacterKey(const SMCKeyDictionary& dictionary) {
    const std::string& key = dictionary.key;
    if (key.size() == 4 && std::all_of(key.begin(), key.end(), [](char c) { return (c & 0x80) == 0; })) {
        return true;  // the usual case, without a text boundary pass
    }
    return key.size() > 4 && key.size() <= 16 && storetext::characterCount(key) == 4;
}

std::optional<SMCReading> readingFrom(const SMCKeyDictionary& dictionary) {
    const std::optional<SMCKeyDefinition> definition = SMCKeyDatabase::hwMonitorDefinition(dictionary.key);
    if (!definition) {
        return std::nullopt;
    }
    SMCCategory category = definition->category;
    if (dictionary.category) {
        if (const auto named = smcCategoryFromRawValue(*dictionary.category)) {
            category = *named;
        }
    }
    std::string unit = dictionary.unit ? *dictionary.unit : definition->unit;
    auto [value, number] = KelvaneStore::normalizeValue(
        dictionary.key, dictionary.value, KelvaneStore::numericValue(dictionary.numericValue), unit);
    if (!number && !value.empty() && value == dictionary.raw) {
        unit.clear();  // undecoded bytes are no quantity: "74F1FFFF W" would be a lie
    }
    return SMCReading{dictionary.key,
                      dictionary.name ? *dictionary.name : definition->name,
                      category,
                      dictionary.type,
                      std::move(value),
                      number,
                      unit,
                      dictionary.raw,
                      dictionary.status};
}

// Category title in text order, then the key in natural order.
void orderReadings(std::vector<SMCReading>& readings) {
    std::vector<std::string_view> keys;
    keys.reserve(readings.size());
    for (const SMCReading& r : readings) {
        keys.push_back(r.key);
    }
    std::vector<std::size_t> rank(readings.size());
    const std::vector<std::size_t> byKey = storetext::naturalOrder(keys);
    for (std::size_t i = 0; i < byKey.size(); ++i) {
        rank[byKey[i]] = i;
    }
    std::vector<std::size_t> order(readings.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const std::string_view ca = rawValue(readings[a].category);
        const std::string_view cb = rawValue(readings[b].category);
        return ca != cb ? ca < cb : rank[a] < rank[b];
    });
    std::vector<SMCReading> sorted;
    sorted.reserve(readings.size());
    for (std::size_t i : order) {
        sorted.push_back(std::move(readings[i]));
    }
    readings = std::move(sorted);
}

}  // namespace

SMCLoadResult KelvaneStore::loadReadings(const std::set<std::string>& fixedCandidates, bool shouldDiscover,
                                         const std::set<std::string>& cachedDynamicKeys, bool readSuperIOFans,
                                         const std::function<bool()>& isCancelled) {
    const auto cancelled = [&isCancelled] { return isCancelled && isCancelled(); };

    const SMCStatus status = SMCBridge::status();
    if (!status.available) {
        std::vector<SMCReading> native = NativeMacSupport::readings();
        if (!native.empty()) {
            return {true, std::move(native), std::nullopt,
                    withPlatformName("AppleSMC unavailable; showing native macOS telemetry")};
        }
        return {false, {}, std::nullopt, status.message.empty() ? "AppleSMC unavailable" : status.message};
    }

    std::set<std::string> dynamic = cachedDynamicKeys;
    if (shouldDiscover && !cancelled()) {
        dynamic.clear();
        for (std::string& key : SMCBridge::discoverKeys()) {
            if (SMCKeyDatabase::hwMonitorDefinition(key)) {
                dynamic.insert(std::move(key));
            }
        }
    }
    if (cancelled()) {
        return {true, {}, shouldDiscover ? std::optional(dynamic) : std::nullopt, "Refresh cancelled"};
    }

    const std::set<std::string>& chosen = dynamic.empty() ? fixedCandidates : dynamic;
    const std::vector<std::string> candidates(chosen.begin(), chosen.end());  // sorted by bytes
    const std::vector<SMCKeyDictionary> smc = SMCBridge::readCandidateKeys(candidates);
    const std::vector<SMCKeyDictionary> fans =
        readSuperIOFans ? SMCBridge::readSMCSuperIOFans() : std::vector<SMCKeyDictionary>{};

    std::vector<SMCReading> readings = readingsFromDictionaries(smc, fans);

    std::string message = readings.empty()
                              ? "AppleSMC connected, but no compatible sensor key returned a real value"
                              : fmt::format("Loaded {} HWMonitorSMC2-compatible keys", readings.size());
    return {true, std::move(readings), shouldDiscover ? std::optional(std::move(dynamic)) : std::nullopt,
            std::move(message)};
}

std::vector<SMCReading> KelvaneStore::readingsFromDictionaries(const std::vector<SMCKeyDictionary>& smc,
                                                               const std::vector<SMCKeyDictionary>& fans) {
    std::map<std::string, const SMCKeyDictionary*> merged;
    for (const SMCKeyDictionary& dictionary : smc) {
        if (hasFourCharacterKey(dictionary)) {
            merged[dictionary.key] = &dictionary;
        }
    }
    // A registry fan fills in only where the SMC gave no number.
    for (const SMCKeyDictionary& dictionary : fans) {
        if (!hasFourCharacterKey(dictionary)) {
            continue;
        }
        const auto it = merged.find(dictionary.key);
        if (it != merged.end() && hasFiniteNumber(*it->second)) {
            continue;
        }
        merged[dictionary.key] = &dictionary;
    }

    std::vector<SMCReading> readings;
    readings.reserve(merged.size());
    for (const auto& [key, dictionary] : merged) {
        if (auto reading = readingFrom(*dictionary); reading && reading->hasDisplayableValue()) {
            readings.push_back(std::move(*reading));
        }
    }
    orderReadings(readings);
    return readings;
}

std::optional<double> KelvaneStore::numericValue(const std::optional<double>& from) {
    if (from && std::isfinite(*from)) {
        return from;
    }
    return std::nullopt;
}

std::pair<std::string, std::optional<double>> KelvaneStore::normalizeValue(const std::string& key,
                                                                           const std::string& rawValue,
                                                                           std::optional<double> numeric,
                                                                           const std::string& unit) {
    if (!numeric) {
        return {rawValue, std::nullopt};
    }
    double v = *numeric;
    const bool batteryOrCharger = key.starts_with("B") || key.starts_with("CH");
    if ((unit == "V" || unit == "A") && batteryOrCharger && std::abs(v) > 100) {
        v /= 1000;
    } else if (unit == "W" && (key.starts_with("B") || key.starts_with("AC")) && std::abs(v) > 1000) {
        v /= 1000;  // battery and adapter power in milliwatts (an 85 W adapter's ACPW reads 85000)
    }

    std::string text;
    if (unit == "RPM") {
        if (!(v >= 0)) {
            v = 0;  // negative, or NaN
        }
        text = fmt::format("{:.0f}", std::round(v));
    } else if (std::abs(v - std::round(v)) < 0.005) {
        text = fmt::format("{:.0f}", v);
    } else if (std::abs(v) >= 10) {
        text = fmt::format("{:.2f}", v);
    } else {
        text = fmt::format("{:.3f}", v);
        while (!text.empty() && text.back() == '0') {
            text.pop_back();
        }
        if (!text.empty() && text.back() == '.') {
            text.pop_back();
        }
    }
    return {std::move(text), std::isfinite(v) ? std::optional(v) : numeric};
}

}  // namespace kelvane
