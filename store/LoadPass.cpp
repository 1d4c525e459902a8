// SPDX-License-Identifier: GPL-3.0-or-later
#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_map>

#include "KelvaneStore.h"
#include "LoadPass.h"
#include "PlatformTexts.h"
#include "StoreText.h"
#include "bridge/SMCBridge.h"
#include "bridge/SMCKeyCode.h"
#include "catalogue/SMCKeyDatabase.h"

namespace kelvane {

namespace {

// How a key's numbers are shown: battery and adapter readings in milli-units are scaled
// (an 85 W adapter's ACPW reads 85000), fan speeds are whole.
struct NumberRule {
    enum class Scale { none, milliVoltsOrAmps, milliWatts } scale = Scale::none;
    bool wholeNumber = false;
};

NumberRule numberRule(std::string_view key, std::string_view unit) {
    NumberRule rule;
    if ((unit == "V" || unit == "A") && (key.starts_with("B") || key.starts_with("CH"))) {
        rule.scale = NumberRule::Scale::milliVoltsOrAmps;
    } else if (unit == "W" && (key.starts_with("B") || key.starts_with("AC"))) {
        rule.scale = NumberRule::Scale::milliWatts;
    }
    rule.wholeNumber = unit == "RPM";
    return rule;
}

// The text a number is shown with, into `out` (ended by a zero byte, not counted in its
// size), and the number shown. No allocation for any usual number.
double formatNumber(NumberRule rule, double v, fmt::memory_buffer& out) {
    if (rule.scale == NumberRule::Scale::milliVoltsOrAmps && std::abs(v) > 100) {
        v /= 1000;
    } else if (rule.scale == NumberRule::Scale::milliWatts && std::abs(v) > 1000) {
        v /= 1000;
    }

    out.clear();
    if (rule.wholeNumber) {
        if (!(v >= 0)) {
            v = 0;  // negative, or NaN
        }
        storetext::appendFixed(out, std::round(v), 0);
    } else if (std::abs(v - std::round(v)) < 0.005) {
        storetext::appendFixed(out, v, 0);
    } else if (std::abs(v) >= 10) {
        storetext::appendFixed(out, v, 2);
    } else {
        storetext::appendFixed(out, v, 3);
        std::size_t size = out.size();
        while (size > 0 && out[size - 1] == '0') {
            --size;
        }
        if (size > 0 && out[size - 1] == '.') {
            --size;
        }
        out.resize(size);
    }
    out.push_back('\0');
    out.resize(out.size() - 1);
    return v;
}

bool hasFiniteNumber(const SMCReading& reading) { return reading.numericValue && std::isfinite(*reading.numericValue); }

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
    auto [value, number] = KelvaneStore::normalizeValue(dictionary.key, dictionary.value,
                                                        KelvaneStore::numericValue(dictionary.numericValue), unit);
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
                      dictionary.raw};
}

// A reading source's reading with its value normalised as an SMC key's is.
SMCReading normalised(SMCReading reading) {
    if (reading.numericValue) {
        auto [value, number] = KelvaneStore::normalizeValue(
            reading.key, reading.value, KelvaneStore::numericValue(reading.numericValue), reading.unit);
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
std::vector<std::size_t> readingOrder(const std::vector<std::string_view>& keys,
                                      const std::vector<SMCCategory>& categories) {
    std::vector<std::size_t> rank(keys.size());
    const std::vector<std::size_t> byKey = storetext::naturalOrder(keys);
    for (std::size_t i = 0; i < byKey.size(); ++i) {
        rank[byKey[i]] = i;
    }
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const std::string_view ca = rawValue(categories[a]);
        const std::string_view cb = rawValue(categories[b]);
        return ca != cb ? ca < cb : rank[a] < rank[b];
    });
    return order;
}

std::vector<std::size_t> readingOrder(const std::vector<SMCReading>& readings) {
    std::vector<std::string_view> keys;
    std::vector<SMCCategory> categories;
    keys.reserve(readings.size());
    categories.reserve(readings.size());
    for (const SMCReading& r : readings) {
        keys.push_back(r.key);
        categories.push_back(r.category);
    }
    return readingOrder(keys, categories);
}

// The order of the last key set seen: pass after pass the same keys come back in the same sections.
struct LastOrder {
    std::vector<std::pair<std::string, SMCCategory>> keys;
    std::vector<std::size_t> order;
};

void orderReadings(std::vector<SMCReading>& readings, LastOrder& last) {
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
    // In place, cycle by cycle: readings[i] becomes the reading at order[i].
    const std::vector<std::size_t>& order = last.order;
    std::vector<bool> placed(readings.size());
    for (std::size_t start = 0; start < readings.size(); ++start) {
        if (placed[start] || order[start] == start) continue;
        SMCReading held = std::move(readings[start]);
        for (std::size_t at = start;;) {
            placed[at] = true;
            const std::size_t from = order[at];
            if (from == start) {
                readings[at] = std::move(held);
                break;
            }
            readings[at] = std::move(readings[from]);
            at = from;
        }
    }
}

// What a pass over one key set works out before and after its reads, kept for the
// last key set seen: which keys to read, as codes, their definitions and their order.
// A pass over the same keys again only reads, decodes and formats.
class KeySetPass {
public:
    // Makes the plan again when `chosen` is not the last key set.
    void prepare(const std::set<std::string>& chosen) {
        if (chosen_.size() == chosen.size() && std::equal(chosen.begin(), chosen.end(), chosen_.begin())) {
            return;
        }
        chosen_.assign(chosen.begin(), chosen.end());
        keys_.clear();
        codes_.clear();
        // The bridge's limit of one batch; keys it would refuse or the catalogue
        // does not know never make a reading.
        const std::size_t limit = std::min<std::size_t>(chosen_.size(), 1024);
        for (std::size_t i = 0; i < limit; ++i) {
            const std::string& key = chosen_[i];
            if (!SMCBridge::isPrintableSMCKey(key)) continue;
            std::optional<SMCKeyDefinition> definition = SMCKeyDatabase::hwMonitorDefinition(key);
            if (!definition) continue;
            const NumberRule rule = numberRule(key, definition->unit);
            keys_.push_back(
                {key, std::move(definition->name), std::move(definition->unit), definition->category, rule, 0, {}});
            codes_.push_back(smcCode(key));
        }
        std::vector<std::string_view> names;
        std::vector<SMCCategory> categories;
        names.reserve(keys_.size());
        categories.reserve(keys_.size());
        for (const Key& k : keys_) {
            names.push_back(k.key);
            categories.push_back(k.category);
        }
        // A total order: the readings of a pass where some keys fail keep it.
        order_ = readingOrder(names, categories);
    }

    // The catalogue's keys among those the SMC lists; worked out again only when the listing changes.
    std::set<std::string> discover() {
        SMCBridge::listKeyCodes(listing_);
        if (listing_ != lastListing_ || !listed_) {
            std::swap(listing_, lastListing_);
            known_.clear();
            for (const std::uint32_t code : lastListing_) {
                if (SMCKeyDatabase::hwMonitorDefinition(smcKeyText(code))) known_.push_back(code);
            }
            // Codes order as their texts do: the first character is the most significant byte.
            std::sort(known_.begin(), known_.end());
            known_.erase(std::unique(known_.begin(), known_.end()), known_.end());
            listed_ = true;
        }
        std::set<std::string> found;
        for (const std::uint32_t code : known_) found.emplace_hint(found.end(), smcKeyText(code));
        return found;
    }

    void read() {
        architecture_ = SMCBridge::architecture();
        SMCBridge::readKeyBytes(codes_, bytes_);
    }

    // The readings of the last read, displayable and in order.
    std::vector<SMCReading> readings() {
        std::vector<SMCReading> readings;
        readings.reserve(order_.size());
        fmt::memory_buffer text;
        for (std::size_t i : order_) {
            const SMCKeyBytes& b = bytes_[i];
            if (b.size == 0) continue;
            Key& k = keys_[i];
            if (b.type != k.typeCode || k.type.empty()) {
                char type[4];
                k.type = SMCBridge::typeName(b.type, type);
                k.typeCode = b.type;
            }
            const SMCDecodedValue decoded = SMCBridge::decodeValue(k.key, k.type, b.bytes, b.size, architecture_);
            if (!decoded.number || !std::isfinite(*decoded.number)) {
                // Text and undecoded bytes: the dictionary's way, as rare as it is.
                if (const auto d = SMCBridge::dictionaryForKey(k.key, b, architecture_)) {
                    if (auto r = readingFrom(*d); r && r->hasDisplayableValue()) readings.push_back(std::move(*r));
                }
                continue;
            }
            // A finite number's text is always displayable. Texts go in from their buffers,
            // each copied once.
            const double v = formatNumber(k.rule, *decoded.number, text);
            char raw[65];
            SMCBridge::hexText(b.bytes, b.size, raw);
            // Braces, not parentheses: clang 14 (the fuzzers' compiler) has no aggregate
            // initialisation from parentheses. The temporary's strings are moved, not copied.
            readings.push_back(SMCReading{k.key, k.name, k.category, k.type, text.data(),
                                          std::isfinite(v) ? v : *decoded.number, k.unit, raw});
        }
        return readings;
    }

private:
    struct Key {
        std::string key;
        std::string name;
        std::string unit;
        SMCCategory category = SMCCategory::unknown;
        NumberRule rule;
        // The type last read, as text: it seldom changes.
        std::uint32_t typeCode = 0;
        std::string type;
    };
    std::vector<std::uint32_t> listing_;
    std::vector<std::uint32_t> lastListing_;
    std::vector<std::uint32_t> known_;  // of lastListing_, sorted
    bool listed_ = false;
    std::vector<std::string> chosen_;
    std::vector<Key> keys_;  // in key order, as the bridge reads them
    std::vector<std::uint32_t> codes_;
    std::vector<std::size_t> order_;  // indexes of keys_ in reading order
    std::vector<SMCKeyBytes> bytes_;  // the last read, beside keys_
    SMCArchitecture architecture_ = SMCArchitecture::intel;
};

// The message for a count, made once for the count last seen.
std::string loadedMessageFor(std::size_t count, std::optional<std::pair<std::size_t, std::string>>& last) {
    if (!last || last->first != count) {
        last.emplace(count, loadedMessage(count));
    }
    return last->second;
}

// Where the SMC gave no number, a registry fan fills in, then a reading source's
// reading (the first source to give a key keeps it); then in order.
// Where a key sits among the readings: a look along the few of a pinned pass, which costs no
// allocation, or a hash for the many of a full one.
class KeyPositions {
public:
    KeyPositions(const std::vector<SMCReading>& readings, std::size_t expected) : readings_(readings) {
        if (expected <= kLinear) return;
        hash_.emplace();
        hash_->reserve(expected);
        for (std::size_t i = 0; i < readings.size(); ++i) hash_->emplace(readings[i].key, i);
    }
    std::optional<std::size_t> find(const std::string& key) const {
        if (hash_) {
            const auto it = hash_->find(key);
            return it == hash_->end() ? std::nullopt : std::optional(it->second);
        }
        for (std::size_t i = 0; i < readings_.size(); ++i)
            if (readings_[i].key == key) return i;
        return std::nullopt;
    }
    void appended() {
        if (hash_) hash_->emplace(readings_.back().key, readings_.size() - 1);
    }

private:
    static constexpr std::size_t kLinear = 32;
    const std::vector<SMCReading>& readings_;
    std::optional<std::unordered_map<std::string, std::size_t>> hash_;
};

std::vector<SMCReading> merged(std::vector<SMCReading> readings, const std::vector<SMCKeyDictionary>& fans,
                               std::vector<SMCReading> sourced, LastOrder& last) {
    if (fans.empty() && sourced.empty()) {
        return readings;  // the SMC's, already in order
    }
    readings.reserve(readings.size() + fans.size() + sourced.size());
    KeyPositions at(readings, readings.capacity());
    // Fills in a key not there yet, or one there without a number; where the key sits either way.
    const auto fillIn = [&](SMCReading&& r) {
        if (const auto i = at.find(r.key)) {
            if (!hasFiniteNumber(readings[*i])) readings[*i] = std::move(r);
            return *i;
        }
        readings.push_back(std::move(r));
        at.appended();
        return readings.size() - 1;
    };
    for (const SMCKeyDictionary& dictionary : fans) {
        if (!hasFourCharacterKey(dictionary)) continue;
        if (auto r = readingFrom(dictionary); r && r->hasDisplayableValue()) fillIn(std::move(*r));
    }
    // The first of the sources' readings of a key is the one that counts.
    std::vector<char> fromSources(readings.capacity());
    for (SMCReading& reading : sourced) {
        SMCReading r = normalised(std::move(reading));
        if (!r.hasDisplayableValue()) continue;
        if (const auto i = at.find(r.key); i && fromSources[*i]) continue;
        fromSources[fillIn(std::move(r))] = 1;
    }
    orderReadings(readings, last);
    return readings;
}

}  // namespace

struct LoadPass::Kept {
    KeySetPass plan;
    LastOrder order;
    std::optional<std::pair<std::size_t, std::string>> message;
};

LoadPass::LoadPass(std::shared_ptr<ReadWatch> reads)
    : reads_(reads ? std::move(reads) : std::make_shared<ReadWatch>()), kept_(std::make_unique<Kept>()) {}

LoadPass::~LoadPass() = default;

void orderStoreReadings(std::vector<SMCReading>& readings) {
    LastOrder once;
    orderReadings(readings, once);
}

SMCLoadResult KelvaneStore::loadReadings(LoadPass& loadPass, const ReadingSources& sources,
                                         const std::set<std::string>& fixedCandidates, bool shouldDiscover,
                                         const std::set<std::string>& cachedDynamicKeys, bool readSuperIOFans,
                                         const std::function<bool()>& isCancelled,
                                         const std::set<std::string>* sourceKeys) {
    const auto cancelled = [&isCancelled] { return isCancelled && isCancelled(); };
    LoadPass::Kept& kept = loadPass.kept();

    const bool available = SMCBridge::openSMC() == kSMCSuccess;
    std::vector<SMCReading> sourced;
    std::vector<std::string> notAnswering;
    std::vector<ReadingSource*> fallbacks;
    bool hardwareSources = false;
    for (const auto& source : sources.sources) {
        if (!source) continue;
        if (source->isFallback()) {
            fallbacks.push_back(source.get());
            continue;
        }
        hardwareSources = true;
        SourcePass pass = source->readWatched(sourceKeys, loadPass.reads());
        if (sourced.empty()) {
            sourced = std::move(pass.readings);
        } else {
            sourced.insert(sourced.end(), std::make_move_iterator(pass.readings.begin()),
                           std::make_move_iterator(pass.readings.end()));
        }
        notAnswering.insert(notAnswering.end(), std::make_move_iterator(pass.notAnswering.begin()),
                            std::make_move_iterator(pass.notAnswering.end()));
    }

    if (!available) {
        // Hardware read by the sources answers as an SMC would.
        std::vector<SMCReading> readings = merged({}, {}, std::move(sourced), kept.order);
        if (!readings.empty()) {
            std::string message = loadedMessageFor(readings.size(), kept.message);
            return {true, std::move(readings), std::nullopt, std::move(message), std::move(notAnswering), false, {}};
        }
        // A pass over a few keys that the hardware lacks says nothing about the
        // machine: the system's readings never fill in for hardware that answers.
        if (sourceKeys && hardwareSources) fallbacks.clear();
        for (ReadingSource* fallback : fallbacks) {
            std::vector<SMCReading> own = std::move(fallback->readWatched(sourceKeys, loadPass.reads()).readings);
            if (!own.empty()) {
                return {true,
                        std::move(own),
                        std::nullopt,
                        std::string(platformText(PlatformText::nativeFallback)),
                        std::move(notAnswering),
                        false,
                        {}};
            }
        }
        // macOS shows the SMC's own words; other systems say what to do.
        std::string message(platformText(PlatformText::noSensorFound));
        if (message.empty()) message = SMCBridge::unavailableMessage();
        if (message.empty()) message = platformText(PlatformText::noSensorShort);
        return {false, {}, std::nullopt, std::move(message), std::move(notAnswering), false, {}};
    }

    KeySetPass& pass = kept.plan;
    std::set<std::string> discovered;
    const std::set<std::string>* dynamic = &cachedDynamicKeys;
    if (shouldDiscover && !cancelled()) {
        discovered = pass.discover();
        dynamic = &discovered;
    }
    if (cancelled()) {
        return {true, {}, shouldDiscover ? std::optional(*dynamic) : std::nullopt, "Refresh cancelled", {}, true, {}};
    }

    pass.prepare(dynamic->empty() ? fixedCandidates : *dynamic);
    pass.read();
    const std::vector<SMCKeyDictionary> fans =
        readSuperIOFans ? SMCBridge::readSMCSuperIOFans() : std::vector<SMCKeyDictionary>{};

    std::vector<SMCReading> readings = merged(pass.readings(), fans, std::move(sourced), kept.order);
    std::string message = loadedMessageFor(readings.size(), kept.message);
    return {true,
            std::move(readings),
            shouldDiscover ? std::optional(std::move(discovered)) : std::nullopt,
            std::move(message),
            std::move(notAnswering),
            false,
            {}};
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
    fmt::memory_buffer text;
    const double v = formatNumber(numberRule(key, unit), *numeric, text);
    return {std::string(text.data(), text.size()), std::isfinite(v) ? std::optional(v) : numeric};
}

}  // namespace kelvane
