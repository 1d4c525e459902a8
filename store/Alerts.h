// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QVariant>
#include <QVariantMap>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/SMCReading.h"

namespace kelvane {

enum class AlertDirection { above, below };

// One reading watched against a limit, held in the reading's own unit (°C for
// temperatures). The condition must hold for `seconds` before the alert fires.
struct AlertRule {
    AlertDirection direction = AlertDirection::above;
    double limit = 0;
    double seconds = 10;

    friend bool operator==(const AlertRule&, const AlertRule&) = default;
};

inline constexpr double defaultAlertSeconds = 10;

// The saved form: key -> {"above": n} or {"below": n}, with optional "seconds".
// Entries that are not of that form are left out (and left alone in the file).
std::map<std::string, AlertRule> alertRulesFrom(const QVariant& saved);
QVariantMap alertValue(const AlertRule& rule);

// How far the value must come back past the limit before the alert fires again:
// 2 °C for temperatures, 5 % of the limit otherwise.
double alertMargin(const AlertRule& rule, bool temperature);

struct AlertFiring {
    std::string key;
    AlertRule rule;
    double value = 0;
    double heldSeconds = 0;
};

// The state of every alert, fed with each fresh reading of a watched key. An alert
// fires once when its condition has held long enough, and again only after the value
// has come back past the limit by the margin. Implausible values never count.
class AlertMonitor {
public:
    // Keeps the state of rules that did not change; a changed rule starts over.
    void setRules(const std::map<std::string, AlertRule>& rules);
    const std::map<std::string, AlertRule>& rules() const { return rules_; }
    bool watches(const std::string& key) const { return rules_.contains(key); }

    // One sample at `seconds` on the store's clock.
    std::optional<AlertFiring> observe(const SMCReading& reading, double seconds);

    // What was seen of a key's reading no longer counts (it stopped answering).
    void forget(const std::string& key) { watches_.erase(key); }

    // Fired and still holding: the tray shows these.
    bool isActive(const std::string& key) const;
    std::vector<std::string> activeKeys() const;

private:
    struct Watch {
        std::optional<double> since;  // when the condition started to hold
        bool fired = false;
        bool holding = false;
    };
    std::map<std::string, AlertRule> rules_;
    std::map<std::string, Watch> watches_;
};

}  // namespace kelvane
