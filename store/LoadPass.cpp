#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "KelvaneStore.h"
#include "PlatformTexts.h"
#include "StoreText.h"
#include "bridge/ReadingSource.h"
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

// A reading source's reading with its value normalised as an SMC key's is.
SMCReading normalised(SMCReading reading) {
    if (reading.numericValue) {
        auto [value, number] =
            KelvaneStore::normalizeValue(reading.key, reading.value, KelvaneStore::numericValue(reading.numericValue),
                                         reading.unit);
        reading.value = std::move(value);
        reading.numericValue = number;
    }
    return reading;
}

std::string loadedMessage(std::size_t count) {
    return count == 0 ? std::string(platformText(PlatformText::noRealValue))
                      : fmt::format(fmt::runtime(platformText(PlatformText::loadedReadings)), count);
}

// Category title in text order, then the key in natural order.
std::vector<std::size_t> readingOrder(const std::vector<SMCReading>& readings) {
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
    return order;
}

void orderReadings(std::vector<SMCReading>& readings) {
    // Pass after pass the same keys come back in the same sections: the order is kept
    // for the last key set seen on this thread (passes run on long-lived workers).
    struct LastOrder {
        std::vector<std::pair<std::string, SMCCategory>> keys;
        std::vector<std::size_t> order;
    };
    thread_local LastOrder last;
    const bool same = last.keys.size() == readings.size() &&
                      std::equal(readings.begin(), readings.end(), last.keys.begin(),
                                 [](const SMCReading& r, const std::pair<std::string, SMCCategory>& k) {
                                     return r.category == k.second && r.key == k.first;
                                 });
    if (!same) {
        last.order = readingOrder(readings);
        last.keys.clear();
        last.keys.reserve(readings.size());
        for (const SMCReading& r : readings) {
            last.keys.emplace_back(r.key, r.category);
        }
    }
    std::vector<SMCReading> sorted;
    sorted.reserve(readings.size());
    for (std::size_t i : last.order) {
        sorted.push_back(std::move(readings[i]));
    }
    readings = std::move(sorted);
}

}  // namespace

SMCLoadResult KelvaneStore::loadReadings(const std::set<std::string>& fixedCandidates, bool shouldDiscover,
                                         const std::set<std::string>& cachedDynamicKeys, bool readSuperIOFans,
                                         const std::function<bool()>& isCancelled,
                                         const std::set<std::string>* sourceKeys) {
    const auto cancelled = [&isCancelled] { return isCancelled && isCancelled(); };

    const SMCStatus status = SMCBridge::status();
    std::vector<SMCReading> sourced;
    std::vector<std::shared_ptr<ReadingSource>> fallbacks;
    bool hardwareSources = false;
    for (auto& source : ReadingSources::installed()) {
        if (source->isFallback()) {
            fallbacks.push_back(std::move(source));
            continue;
        }
        hardwareSources = true;
        auto readings = source->readings(sourceKeys);
        sourced.insert(sourced.end(), std::make_move_iterator(readings.begin()), std::make_move_iterator(readings.end()));
    }

    if (!status.available) {
        // Hardware read by the sources answers as an SMC would.
        std::vector<SMCReading> readings = readingsFromDictionaries({}, {}, std::move(sourced));
        if (!readings.empty()) {
            std::string message = loadedMessage(readings.size());
            return {true, std::move(readings), std::nullopt, std::move(message)};
        }
        // A pass over a few keys that the hardware lacks says nothing about the
        // machine: the system's readings never fill in for hardware that answers.
        if (sourceKeys && hardwareSources) fallbacks.clear();
        for (const auto& fallback : fallbacks) {
            std::vector<SMCReading> own = fallback->readings(sourceKeys);
            if (!own.empty()) {
                return {true, std::move(own), std::nullopt, std::string(platformText(PlatformText::nativeFallback))};
            }
        }
        // macOS shows the SMC's own words; other systems say what to do.
        std::string message(platformText(PlatformText::noSensorFound));
        if (message.empty()) message = status.message;
        if (message.empty()) message = platformText(PlatformText::noSensorShort);
        return {false, {}, std::nullopt, std::move(message)};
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

    std::vector<SMCReading> readings = readingsFromDictionaries(smc, fans, std::move(sourced));
    std::string message = loadedMessage(readings.size());
    return {true, std::move(readings), shouldDiscover ? std::optional(std::move(dynamic)) : std::nullopt,
            std::move(message)};
}

std::vector<SMCReading> KelvaneStore::readingsFromDictionaries(const std::vector<SMCKeyDictionary>& smc,
                                                               const std::vector<SMCKeyDictionary>& fans,
                                                               std::vector<SMCReading> sourced) {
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

    std::map<std::string, SMCReading> byKey;
    for (const auto& [key, dictionary] : merged) {
        if (auto reading = readingFrom(*dictionary); reading && reading->hasDisplayableValue()) {
            byKey.emplace(key, std::move(*reading));
        }
    }
    // So does a reading source's reading; the first source to give a key keeps it.
    std::set<std::string> fromSources;
    for (SMCReading& reading : sourced) {
        SMCReading r = normalised(std::move(reading));
        if (!r.hasDisplayableValue() || !fromSources.insert(r.key).second) {
            continue;
        }
        const auto it = byKey.find(r.key);
        if (it != byKey.end() && it->second.numericValue && std::isfinite(*it->second.numericValue)) {
            continue;
        }
        byKey.insert_or_assign(r.key, std::move(r));
    }

    std::vector<SMCReading> readings;
    readings.reserve(byKey.size());
    for (auto& [key, reading] : byKey) {
        readings.push_back(std::move(reading));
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
        text = fmt::format(FMT_COMPILE("{:.0f}"), std::round(v));
    } else if (std::abs(v - std::round(v)) < 0.005) {
        text = fmt::format(FMT_COMPILE("{:.0f}"), v);
    } else if (std::abs(v) >= 10) {
        text = fmt::format(FMT_COMPILE("{:.2f}"), v);
    } else {
        text = fmt::format(FMT_COMPILE("{:.3f}"), v);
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
