// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReadingWatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "StoreText.h"

namespace kelvane {

namespace {

const QString kTemperatureUnitKey = QStringLiteral("KelvaneTemperatureUnit");
const QString kAlertsKey = QStringLiteral("KelvaneAlerts");

std::string nameOf(const SMCReading& reading) {
    std::string name = storetext::trimmed(reading.name);
    return name.empty() ? reading.key : name;
}

std::string shownValue(const SMCReading& reading, TemperatureUnit unit) {
    return storetext::trimmed(displayedReading(reading, unit).displayValue());
}

}  // namespace

void ReadingWatch::load(const Preferences& preferences) {
    const QVariant unit = preferences.value(kTemperatureUnitKey);
    unit_ = unit.typeId() == QMetaType::QString ? temperatureUnitFromRawValue(unit.toString().toStdString())
                                                : TemperatureUnit::celsius;
    const QVariant alerts = preferences.value(kAlertsKey);
    savedAlerts_.clear();
    if (alerts.typeId() == QMetaType::QVariantMap) {
        // Keys as the rules use them, trimmed: a key saved with blanks around it could otherwise
        // never be changed or cleared. Where both forms are saved, the trimmed one holds.
        const QVariantMap saved = alerts.toMap();
        for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
            const QString key = QString::fromStdString(storetext::trimmed(it.key().toStdString()));
            if (key.isEmpty() || key == it.key()) savedAlerts_.insert(it.key(), it.value());
        }
        for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
            const QString key = QString::fromStdString(storetext::trimmed(it.key().toStdString()));
            if (!key.isEmpty() && key != it.key() && !savedAlerts_.contains(key)) savedAlerts_.insert(key, it.value());
        }
    }
    monitor_.setRules(alertRulesFrom(savedAlerts_));
}

bool ReadingWatch::setUnit(TemperatureUnit unit, Preferences& preferences) {
    if (unit == unit_) return false;
    unit_ = unit;
    preferences.setValue(kTemperatureUnitKey, QString::fromUtf8(rawValue(unit)));
    return true;
}

bool ReadingWatch::setAlert(const std::string& key, const AlertRule& rule, Preferences& preferences) {
    const std::string k = storetext::trimmed(key);
    if (k.empty() || !std::isfinite(rule.limit) || !std::isfinite(rule.seconds) || rule.seconds < 0) return false;
    const auto current = monitor_.rules().find(k);
    if (current != monitor_.rules().end() && current->second == rule) return false;
    savedAlerts_.insert(QString::fromStdString(k), alertValue(rule));
    monitor_.setRules(alertRulesFrom(savedAlerts_));
    persistAlerts(preferences);
    return true;
}

bool ReadingWatch::clearAlert(const std::string& key, Preferences& preferences) {
    const QString k = QString::fromStdString(storetext::trimmed(key));
    if (!savedAlerts_.contains(k)) return false;
    savedAlerts_.remove(k);
    monitor_.setRules(alertRulesFrom(savedAlerts_));
    persistAlerts(preferences);
    return true;
}

bool ReadingWatch::moveAlerts(const std::map<std::string, std::string>& moved, Preferences& preferences) {
    QVariantMap alerts = savedAlerts_;
    bool changed = false;
    for (auto it = savedAlerts_.cbegin(); it != savedAlerts_.cend(); ++it) {
        const auto to = moved.find(it.key().toStdString());
        if (to == moved.end()) continue;
        const QString key = QString::fromStdString(to->second);
        if (alerts.contains(key)) continue;
        alerts.remove(it.key());
        alerts.insert(key, it.value());
        changed = true;
    }
    if (!changed) return false;
    savedAlerts_ = std::move(alerts);
    monitor_.setRules(alertRulesFrom(savedAlerts_));
    persistAlerts(preferences);
    return true;
}

std::vector<std::string> ReadingWatch::savedAlertKeys() const {
    std::vector<std::string> keys;
    for (auto it = savedAlerts_.cbegin(); it != savedAlerts_.cend(); ++it) keys.push_back(it.key().toStdString());
    return keys;
}

void ReadingWatch::persistAlerts(Preferences& preferences) const {
    if (savedAlerts_.isEmpty()) {
        preferences.remove(kAlertsKey);
    } else {
        preferences.setValue(kAlertsKey, savedAlerts_);
    }
}

std::vector<QVariantMap> ReadingWatch::sample(const std::vector<SMCReading>& fresh, double seconds) {
    history_.record(fresh, seconds);
    std::vector<QVariantMap> fired;
    if (monitor_.rules().empty()) return fired;
    for (const SMCReading& reading : fresh) {
        if (const auto firing = monitor_.observe(reading, seconds))
            fired.push_back(firingInfo(reading, *firing, unit_));
    }
    return fired;
}

std::optional<QVariantMap> ReadingWatch::stoppedAnswering(const SMCReading& last, const QDateTime& since) {
    if (!monitor_.watches(last.key)) return std::nullopt;
    monitor_.forget(last.key);
    return QVariantMap{
        {QStringLiteral("key"), QString::fromStdString(last.key)},
        {QStringLiteral("summary"), QString::fromStdString(nameOf(last) + ": not answering")},
        {QStringLiteral("body"),
         QStringLiteral("The sensor stopped answering at %1; its alert waits until it answers again")
             .arg(since.toLocalTime().toString(QStringLiteral("HH:mm:ss")))},
    };
}

std::string ReadingWatch::toolTip(const std::vector<SMCReading>& readings) const {
    std::string text;
    for (const std::string& key : monitor_.activeKeys()) {
        const auto reading =
            std::find_if(readings.begin(), readings.end(), [&key](const SMCReading& r) { return r.key == key; });
        if (reading == readings.end()) continue;
        if (!text.empty()) text += "  |  ";
        text += "Alert \u2022 " + nameOf(*reading) + ": " + shownValue(*reading, unit_) + " (" +
                limitText(*reading, monitor_.rules().at(key), unit_) + ")";
    }
    return text;
}

std::string ReadingWatch::limitText(const SMCReading& reading, const AlertRule& rule, TemperatureUnit unit) {
    const bool temperature = isTemperature(reading);
    const std::string unitText =
        temperature ? std::string(temperatureUnitText(unit)) : storetext::trimmed(reading.unit);
    std::string limit = formattedNumber(reading.key, displayedNumber(rule.limit, temperature, unit), unitText);
    if (!unitText.empty()) limit += " " + unitText;
    return (rule.direction == AlertDirection::above ? "above " : "below ") + limit;
}

QVariantMap ReadingWatch::firingInfo(const SMCReading& reading, const AlertFiring& firing, TemperatureUnit unit) {
    std::string body = limitText(reading, firing.rule, unit);
    body[0] = static_cast<char>(body[0] - 'a' + 'A');
    // The hold the user set: the one observed is rounded up to the next refresh.
    body += fmt::format(" for {:g} s", firing.rule.seconds);
    return {
        {QStringLiteral("key"), QString::fromStdString(reading.key)},
        {QStringLiteral("summary"), QString::fromStdString(nameOf(reading) + ": " + shownValue(reading, unit))},
        {QStringLiteral("body"), QString::fromStdString(body)},
    };
}

}  // namespace kelvane
