// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QVariantMap>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Alerts.h"
#include "Preferences.h"
#include "ReadingHistory.h"
#include "TemperatureUnit.h"
#include "catalogue/SMCReading.h"

namespace kelvane {

// What the store keeps to watch readings over time: the temperature unit, the
// history of every reading, and the alerts with their saved form. The store owns one
// and calls it from the main thread.
class ReadingWatch {
public:
    // Reads "KelvaneTemperatureUnit" and "KelvaneAlerts".
    void load(const Preferences& preferences);

    TemperatureUnit unit() const { return unit_; }
    // False when nothing changed; otherwise persisted.
    bool setUnit(TemperatureUnit unit, Preferences& preferences);

    const HistoryBook& history() const { return history_; }
    HistoryBook& history() { return history_; }
    const AlertMonitor& alerts() const { return monitor_; }

    // False when nothing changed; otherwise persisted. Entries of the saved object that
    // this program cannot read are kept as they are.
    bool setAlert(const std::string& key, const AlertRule& rule, Preferences& preferences);
    bool clearAlert(const std::string& key, Preferences& preferences);
    // Moves saved alerts to other keys (old key -> new key); an alert already saved under
    // the new key stays, and so does the old entry then. False when nothing moved.
    bool moveAlerts(const std::map<std::string, std::string>& moved, Preferences& preferences);
    // The keys of the saved alerts, readable or not.
    std::vector<std::string> savedAlertKeys() const;

    // Records fresh readings in the history and feeds the watched ones to their alerts;
    // returns what each alert that fires now carries.
    std::vector<QVariantMap> sample(const std::vector<SMCReading>& fresh, double seconds);

    // A watched reading stopped answering: its alert forgets what it saw, and the user
    // info of the one notification that says so. None for a reading without an alert.
    std::optional<QVariantMap> stoppedAnswering(const SMCReading& last, const QDateTime& since);

    // "Alert • name: value (above limit)" for each alert that holds, or empty.
    std::string toolTip(const std::vector<SMCReading>& readings) const;

    // Texts of a firing, in the unit shown.
    static QVariantMap firingInfo(const SMCReading& reading, const AlertFiring& firing, TemperatureUnit unit);
    // "above 90 °C" / "below 1.1 V", in the unit shown.
    static std::string limitText(const SMCReading& reading, const AlertRule& rule, TemperatureUnit unit);

private:
    void persistAlerts(Preferences& preferences) const;

    TemperatureUnit unit_ = TemperatureUnit::celsius;
    HistoryBook history_;
    AlertMonitor monitor_;
    QVariantMap savedAlerts_;
};

}  // namespace kelvane
