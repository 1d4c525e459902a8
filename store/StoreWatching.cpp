// Watching readings over time: the temperature unit, the history and the alerts.

#include "store/KelvaneStore.h"
#include "store/StoreState.h"

namespace kelvane {

TemperatureUnit KelvaneStore::temperatureUnit() const { return d->watch.unit(); }

void KelvaneStore::setTemperatureUnit(TemperatureUnit unit) {
    if (!d->watch.setUnit(unit, *d->preferences)) {
        return;
    }
    emit temperatureUnitChanged();
    postMenuBarReadingChanged();
}

const HistoryBook& KelvaneStore::history() const { return d->watch.history(); }

double KelvaneStore::clockSeconds() const { return static_cast<double>(d->now().toMSecsSinceEpoch()) / 1000.0; }

const std::map<std::string, AlertRule>& KelvaneStore::alertRules() const { return d->watch.alerts().rules(); }

void KelvaneStore::setAlert(const std::string& key, const AlertRule& rule) {
    if (d->watch.setAlert(key, rule, *d->preferences)) {
        d->menuBarPassKeys.reset();
        emit alertsChanged();
        postMenuBarReadingChanged();
    }
}

void KelvaneStore::clearAlert(const std::string& key) {
    if (d->watch.clearAlert(key, *d->preferences)) {
        d->menuBarPassKeys.reset();
        emit alertsChanged();
        postMenuBarReadingChanged();
    }
}

std::vector<std::string> KelvaneStore::activeAlertKeys() const { return d->watch.alerts().activeKeys(); }

bool KelvaneStore::watchesWhileClosed() const {
    return !d->menuBarKeys.empty() || !d->watch.alerts().rules().empty();
}

void KelvaneStore::watchReadings(const std::vector<SMCReading>& fresh) {
    if (fresh.empty()) {
        return;
    }
    const std::vector<QVariantMap> fired = d->watch.sample(fresh, clockSeconds());
    emit historyChanged();
    for (const QVariantMap& info : fired) {
        emit kelvaneAlertFired(info);
    }
}

std::string KelvaneStore::alertToolTip() const { return d->watch.toolTip(d->readings); }

std::string KelvaneStore::statusToolTip() const { return statusToolTip(menuBarReadings()); }

std::string KelvaneStore::statusToolTip(const std::vector<SMCReading>& pinned) const {
    std::string toolTip = menuBarToolTip(pinned);
    // An alert that holds is named after the pinned readings.
    if (const std::string alert = alertToolTip(); !alert.empty()) {
        toolTip += "  |  " + alert;
    }
    return toolTip;
}

}  // namespace kelvane
