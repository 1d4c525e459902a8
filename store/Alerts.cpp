// SPDX-License-Identifier: GPL-3.0-or-later
#include "Alerts.h"

#include <cmath>

#include "Plausibility.h"
#include "StoredPreferences.h"
#include "TemperatureUnit.h"

namespace kelvane {

std::map<std::string, AlertRule> alertRulesFrom(const QVariant& saved) {
    std::map<std::string, AlertRule> rules;
    if (saved.typeId() != QMetaType::QVariantMap) return rules;
    const QVariantMap map = saved.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const std::string name = it.key().toStdString();
        const std::string key(trimmedWhitespaceAndNewlines(name));
        if (key.empty() || it.value().typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap entry = it.value().toMap();
        const bool hasAbove = entry.contains(QStringLiteral("above"));
        const bool hasBelow = entry.contains(QStringLiteral("below"));
        if (hasAbove == hasBelow) continue;
        const auto limit = numberPreference(entry.value(hasAbove ? QStringLiteral("above") : QStringLiteral("below")));
        if (!limit) continue;
        AlertRule rule{hasAbove ? AlertDirection::above : AlertDirection::below, *limit, defaultAlertSeconds};
        if (entry.contains(QStringLiteral("seconds"))) {
            const auto seconds = numberPreference(entry.value(QStringLiteral("seconds")));
            if (!seconds || *seconds < 0) continue;
            rule.seconds = *seconds;
        }
        rules[key] = rule;
    }
    return rules;
}

QVariantMap alertValue(const AlertRule& rule) {
    QVariantMap value;
    value.insert(rule.direction == AlertDirection::above ? QStringLiteral("above") : QStringLiteral("below"),
                 rule.limit);
    value.insert(QStringLiteral("seconds"), rule.seconds);
    return value;
}

double alertMargin(const AlertRule& rule, bool temperature) { return temperature ? 2.0 : std::abs(rule.limit) * 0.05; }

void AlertMonitor::setRules(const std::map<std::string, AlertRule>& rules) {
    for (auto it = watches_.begin(); it != watches_.end();) {
        const auto rule = rules.find(it->first);
        const auto old = rules_.find(it->first);
        if (rule == rules.end() || old == rules_.end() || !(rule->second == old->second)) {
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
    rules_ = rules;
}

std::optional<AlertFiring> AlertMonitor::observe(const SMCReading& reading, double seconds) {
    const auto rule = rules_.find(reading.key);
    if (rule == rules_.end()) return std::nullopt;
    const AlertRule& r = rule->second;
    Watch& watch = watches_[reading.key];
    if (!reading.numericValue || !std::isfinite(*reading.numericValue) || isImplausible(reading)) {
        // Nothing a sensor could have measured: the condition is not known to hold.
        watch.since.reset();
        watch.holding = false;
        return std::nullopt;
    }
    const double v = *reading.numericValue;
    const bool above = r.direction == AlertDirection::above;
    watch.holding = above ? v > r.limit : v < r.limit;
    if (watch.fired) {
        const double margin = alertMargin(r, isTemperature(reading));
        if (above ? v <= r.limit - margin : v >= r.limit + margin) {
            watch.fired = false;
            watch.since.reset();
        }
        return std::nullopt;
    }
    if (!watch.holding) {
        watch.since.reset();
        return std::nullopt;
    }
    if (!watch.since || seconds < *watch.since) watch.since = seconds;
    const double held = seconds - *watch.since;
    if (held < r.seconds) return std::nullopt;
    watch.fired = true;
    return AlertFiring{reading.key, r, v, held};
}

bool AlertMonitor::isActive(const std::string& key) const {
    const auto it = watches_.find(key);
    return it != watches_.end() && it->second.fired && it->second.holding;
}

std::vector<std::string> AlertMonitor::activeKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, watch] : watches_) {
        if (watch.fired && watch.holding && rules_.contains(key)) keys.push_back(key);
    }
    return keys;
}

}  // namespace kelvane
