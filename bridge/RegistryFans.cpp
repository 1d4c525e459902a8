// SPDX-License-Identifier: GPL-3.0-or-later
// Fans that SMC emulators publish in the registry rather than as keys, found by walking it;
// what a walk finds is kept for a while, since a walk is slow.
#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "bridge/SMCBridge.h"
#include "bridge/SMCBridgeState.h"

namespace kelvane {

using bridge_detail::numericText;

namespace {

// Walks the registry's entries, picks properties whose names hint at a fan and turns their values
// into speeds and then key dictionaries. readSMCSuperIOFans() copies the registry, clock and
// generation under the lock, walks without it, and takes it again to store the result. A slow walk
// therefore does not hold up setRegistry() or setClock(), and two callers that both find the cache
// stale may walk at the same time.
struct FanCacheState {
    // Guards the registry pointer, the clock and the cache; never held with the SMC lock.
    std::mutex lock;
    std::shared_ptr<Registry> registry;
    SMCBridge::Clock clock;
    std::optional<std::vector<SMCKeyDictionary>> cached;
    std::optional<std::chrono::steady_clock::time_point> cacheTime;
    // Bumped by setRegistry, so that a walk of the old registry cannot refill the cache.
    std::uint64_t generation = 0;
};

FanCacheState& fanState() {
    static FanCacheState state;
    return state;
}

// Changes ASCII letters only, whatever the locale; bytes of multi-byte characters pass through as
// they are.
std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

bool containsAny(std::string_view haystack, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view n) { return haystack.find(n) != std::string_view::npos; });
}

// The first property of that name decides: if its value is not text the result is empty, even when
// a later one would be.
std::string registryStringValue(const RegistryEntry& entry, std::string_view property) {
    if (!entry.properties) return {};
    for (const auto& p : *entry.properties) {
        if (p.name == property) return p.value.kind == RegistryValue::Kind::text ? p.value.text : std::string{};
    }
    return {};
}

// The hints must be in lower case, because the name is lowered before the search; F0Ac is found as
// f0ac.
bool stringContainsFanHint(std::string_view text) {
    return containsAny(lowercased(text), {"fan", "tach", "rpm", "f0ac", "f1ac", "f2ac", "f3ac"});
}

// Leading number of a text, 0 when there is none; never locale-dependent.
double lenientDouble(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    // from_chars accepts neither leading white space nor a plus sign, so both are stepped over
    // first; "+1200 rpm" gives 1200.
    if (i < text.size() && text[i] == '+') ++i;
    double value = 0;
    const char* begin = text.data() + i;
    const auto [ptr, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinite, underflow as zero; both are rejected later.
        const std::string_view number(begin, static_cast<std::size_t>(ptr - begin));
        // from_chars leaves the value untouched when it is out of range, so the exponent's sign
        // has to tell the two cases apart: 1e-400 gives 0, 1e400 infinity.
        const auto e = number.find_first_of("eE");
        const bool underflow = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
        if (underflow) return 0.0;
        return number.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
    }
    if (ec != std::errc{}) return 0;
    return value;
}

std::optional<double> fanSpeed(const RegistryValue& value) {
    switch (value.kind) {
        case RegistryValue::Kind::number:
            if (!std::isfinite(value.number)) return std::nullopt;
            return value.number;
        case RegistryValue::Kind::data: {
            const auto& d = value.data;
            if (d.empty()) return std::nullopt;
            if (d.size() == 1) return static_cast<double>(d[0]);
            // Drivers may store either byte order, so the one giving 80 to 25000 wins, big-endian
            // first. Bytes 04 B0 give 1200 at once; B0 04 is 45060 big-endian, so the
            // little-endian 1200 is taken. Bytes after the second are ignored.
            const unsigned bigEndian = (unsigned{d[0]} << 8) | d[1];
            const unsigned littleEndian = (unsigned{d[1]} << 8) | d[0];
            auto plausible = [](unsigned v) { return v >= 80 && v <= 25000; };
            if (plausible(bigEndian)) return static_cast<double>(bigEndian);
            if (plausible(littleEndian)) return static_cast<double>(littleEndian);
            // Neither order is plausible: 00 00 stays 0, a fan at rest, while FF FF gives 65535,
            // which the walk drops.
            return static_cast<double>(bigEndian);
        }
        case RegistryValue::Kind::text: {
            const double v = lenientDouble(value.text);
            // lenientDouble also gives 0 for text without a number, so a textual zero is no
            // reading, unlike a zero of the number kind.
            if (!std::isfinite(v) || v <= 0) return std::nullopt;
            return v;
        }
        case RegistryValue::Kind::other: break;
    }
    return std::nullopt;
}

std::string fanRawText(const RegistryValue& value) {
    switch (value.kind) {
        case RegistryValue::Kind::data: return SMCBridge::hexString(value.data.data(), value.data.size());
        case RegistryValue::Kind::number:
            // Only speeds from 0 to 30000 get here, so the conversion is exact and defined.
            return fmt::format(FMT_COMPILE("{:X}"), static_cast<std::uint64_t>(value.number));
        case RegistryValue::Kind::text: return value.text;
        case RegistryValue::Kind::other: break;
    }
    return {};
}

// Both callers hold the fan lock, so an installed clock must not call setClock() or setRegistry().
std::chrono::steady_clock::time_point now(const SMCBridge::Clock& clock) {
    return clock ? clock() : std::chrono::steady_clock::now();
}

}  // namespace

void SMCBridge::setRegistry(std::shared_ptr<Registry> registry) {
    auto& f = fanState();
    std::lock_guard guard(f.lock);
    f.registry = std::move(registry);
    f.cached.reset();
    f.cacheTime.reset();
    ++f.generation;
}

void SMCBridge::setClock(Clock clock) {
    auto& f = fanState();
    std::lock_guard guard(f.lock);
    f.clock = std::move(clock);
}

std::vector<SMCKeyDictionary> SMCBridge::readSMCSuperIOFans() {
    constexpr auto cacheLifetime = std::chrono::duration<double>(15.0);
    auto& f = fanState();
    std::shared_ptr<Registry> registry;
    Clock clock;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(f.lock);
        // A walk that found no fans is kept as well, so it is not repeated within the 15 seconds.
        if (f.cached && f.cacheTime && now(f.clock) - *f.cacheTime < cacheLifetime) return *f.cached;
        registry = f.registry;
        clock = f.clock;
        generation = f.generation;
    }

    std::vector<SMCKeyDictionary> result;
    // This return and the next leave the cache alone, so the following call tries again.
    if (!registry) return result;
    auto iterator = registry->createIterator();
    if (!iterator) return result;

    std::uint64_t fans = 0;
    std::size_t entries = 0;
    std::unordered_set<std::string> seen;
    // Reads at most 4096 entries. The fan limit is tested between entries, so one begun with 15
    // fans found is still read to its end.
    while (entries <= 4095 && fans < 16) {
        auto entry = iterator->next();
        if (!entry) break;
        ++entries;

        std::string description = entry->className + " " + entry->registryName;
        if (const auto compatible = registryStringValue(*entry, "compatible"); !compatible.empty())
            description += " " + compatible;
        if (const auto model = registryStringValue(*entry, "model"); !model.empty()) description += " " + model;
        const bool isProvider = containsAny(lowercased(description), {"smcsuperio", "superio", "fakesmc", "hwsensors",
                                                                      "lpcsensors", "acpisensors", "virtualsmc"});
        if (!entry->properties || entry->properties->empty()) continue;

        for (const auto& property : *entry->properties) {
            const std::string& name = property.name;
            if (!stringContainsFanHint(name)) continue;
            // Entries not recognised as sensor drivers must have the name start with "fan"; a hint
            // further in, as in "max-fan", counts only for a driver.
            if (!isProvider && !(name.starts_with("FAN") || name.starts_with("Fan") || name.starts_with("fan")))
                continue;
            const auto speed = fanSpeed(property.value);
            if (!speed) continue;
            const double v = *speed;
            if (v < 0 || v > 30000) continue;
            // The speed is part of the identity, rounded to a whole number: equal names at 1199.6
            // and 1200.4 are one fan, at 1200 and 1300 two.
            std::string identity = fmt::format("{}:{}:{}:{:.0f}", entry->className, entry->registryName, name, v);
            if (!seen.insert(std::move(identity)).second) continue;

            const bool nameIsKey = isPrintableSMCKey(name) && name.front() == 'F';
            // The number is that of the fans found before, capped at 9 so that the key keeps four
            // characters; the third fan gets FAN2.
            std::string key = nameIsKey ? name : fmt::format("FAN{}", std::min<std::uint64_t>(fans, 9));

            SMCKeyDictionary d;
            // Must come before the key is moved from on the next line, as it compares the name
            // with it.
            d.name = (name.empty() || name == key) ? fmt::format("Fan {}", fans) : name;
            d.key = std::move(key);
            d.type = "ioreg";
            d.value = numericText(v);
            d.numericValue = v;
            d.raw = fanRawText(property.value);
            d.size = 0;
            d.status = "OK";
            d.category = "Fans";
            d.unit = "RPM";
            result.push_back(std::move(d));
            ++fans;
        }
    }

    std::lock_guard guard(f.lock);
    // If the registry was replaced meanwhile, the caller still gets this result but it is not
    // kept. The time is taken after the walk, so a slow one does not shorten the cache's life.
    if (f.generation == generation) {
        f.cached = result;
        f.cacheTime = now(clock);
    }
    return result;
}

}  // namespace kelvane
