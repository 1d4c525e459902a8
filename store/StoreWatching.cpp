// SPDX-License-Identifier: GPL-3.0-or-later
// Watching readings over time: the temperature unit, the history and the alerts.

#include <algorithm>

#include "store/KelvaneStore.h"
#include "store/StoreState.h"

namespace kelvane {

TemperatureUnit KelvaneStore::temperatureUnit() const { return d->watch.unit(); }

void KelvaneStore::setTemperatureUnit(TemperatureUnit unit) {
    if (!d->watch.setUnit(unit, *d->preferences)) {
        return;
    }
    restartClosedTick();
    emit temperatureUnitChanged();
    postMenuBarReadingChanged();
}

const HistoryBook& KelvaneStore::history() const { return d->watch.history(); }

double KelvaneStore::clockSeconds() const { return static_cast<double>(d->now().toMSecsSinceEpoch()) / 1000.0; }

const std::map<std::string, AlertRule>& KelvaneStore::alertRules() const { return d->watch.alerts().rules(); }

void KelvaneStore::setAlert(const std::string& key, const AlertRule& rule) {
    if (d->watch.setAlert(key, rule, *d->preferences)) {
        d->menuBarPassKeys.reset();
        restartClosedTick();
        emit alertsChanged();
        postMenuBarReadingChanged();
    }
}

void KelvaneStore::clearAlert(const std::string& key) {
    if (d->watch.clearAlert(key, *d->preferences)) {
        d->menuBarPassKeys.reset();
        restartClosedTick();
        emit alertsChanged();
        postMenuBarReadingChanged();
    }
}

std::vector<std::string> KelvaneStore::activeAlertKeys() const { return d->watch.alerts().activeKeys(); }

bool KelvaneStore::watchesWhileClosed() const { return !d->menuBarKeys.empty() || !d->watch.alerts().rules().empty(); }

std::set<std::string> KelvaneStore::watchedKeys() const {
    std::set<std::string> keys(d->menuBarKeys.begin(), d->menuBarKeys.end());
    for (const auto& [key, rule] : d->watch.alerts().rules()) keys.insert(key);
    return keys;
}

bool KelvaneStore::markAnswering(const std::vector<SMCReading>& answered, const std::set<std::string>& stopped) {
    return markAnswering(answered, stopped, d->now());
}

bool KelvaneStore::markAnswering(const std::vector<SMCReading>& answered, const std::set<std::string>& stopped,
                                 const QDateTime& now) {
    bool changed = false;
    for (const SMCReading& reading : answered) {
        changed = d->notAnswering.erase(reading.key) != 0 || changed;
    }
    std::vector<QVariantMap> told;
    for (const std::string& key : stopped) {
        if (!d->notAnswering.emplace(key, now).second) continue;
        changed = true;
        const auto last =
            std::find_if(d->readings.begin(), d->readings.end(), [&key](const SMCReading& r) { return r.key == key; });
        if (last == d->readings.end()) continue;
        if (auto info = d->watch.stoppedAnswering(*last, now)) told.push_back(std::move(*info));
    }
    if (changed) emit notAnsweringChanged();
    for (const QVariantMap& info : told) emit kelvaneAlertFired(info);
    return changed;
}

void KelvaneStore::watchReadings(const std::vector<SMCReading>& fresh) { watchReadings(fresh, clockSeconds()); }

void KelvaneStore::watchReadings(const std::vector<SMCReading>& fresh, double seconds) {
    if (fresh.empty()) {
        return;
    }
    const std::vector<QVariantMap> fired = d->watch.sample(fresh, seconds);
    emit historyChanged();
    for (const QVariantMap& info : fired) {
        emit kelvaneAlertFired(info);
    }
}

std::string KelvaneStore::alertToolTip() const { return d->watch.toolTip(d->readings); }

std::string KelvaneStore::statusToolTip() const { return statusToolTip(menuBarReadings()); }

std::string KelvaneStore::statusToolTip(const std::vector<SMCReading>& pinned) const {
    std::string toolTip = menuBarToolTip(pinned);
    // A pinned reading that stopped answering is named, without its last value.
    std::string stopped;
    for (const std::string& key : d->menuBarKeys) {
        const auto since = d->notAnswering.find(key);
        if (since == d->notAnswering.end()) continue;
        const auto last =
            std::find_if(d->readings.begin(), d->readings.end(), [&key](const SMCReading& r) { return r.key == key; });
        if (last == d->readings.end()) continue;
        if (!stopped.empty()) stopped += "  |  ";
        stopped += key + " \u2022 " + last->name + ": not answering since " +
                   since->second.toLocalTime().toString(QStringLiteral("HH:mm")).toStdString();
    }
    if (!stopped.empty()) {
        toolTip = pinned.empty() ? "Kelvane \u2022 " + stopped : toolTip + "  |  " + stopped;
    }
    // An alert that holds is named after the pinned readings.
    if (const std::string alert = alertToolTip(); !alert.empty()) {
        toolTip += "  |  " + alert;
    }
    return toolTip;
}

}  // namespace kelvane
