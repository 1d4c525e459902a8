// SPDX-License-Identifier: GPL-3.0-or-later
// Saved choices of release 0.1.0, whose hwmon readings had four-character keys handed
// out in the order chips were found, moved once to the keys of the sensors they named.

#include <algorithm>

#include "store/KelvaneStore.h"
#include "store/StoreState.h"

namespace kelvane {

namespace {

// The file as 0.1.0 left it, kept beside the user's.
const QString kLegacyCopySuffix = QStringLiteral(".0.1.0");

// Every key of that release was four characters; the keys that replace them name a chip.
bool mayBeLegacyKey(const std::string& key) { return key.size() == 4 && key.find('/') == std::string::npos; }

}  // namespace

bool KelvaneStore::mayHoldLegacyKeys() const {
    if (d->preferences->hasCopy(kLegacyCopySuffix)) {
        return false;  // moved once already
    }
    const auto any = [](const auto& keys) { return std::any_of(keys.begin(), keys.end(), mayBeLegacyKey); };
    return any(d->menuBarKeys) || any(d->hiddenKeys) || any(d->watch.savedAlertKeys());
}

void KelvaneStore::moveLegacyKeys(const std::map<std::string, std::string>& legacy) {
    // Keys no sensor present had stay as they are: saved choices are never pruned.
    const auto moved = [&legacy](const std::string& key) {
        const auto it = legacy.find(key);
        return it == legacy.end() ? key : it->second;
    };
    std::vector<std::string> pins;
    for (const std::string& key : d->menuBarKeys) pins.push_back(moved(key));
    std::set<std::string> hidden;
    for (const std::string& key : d->hiddenKeys) hidden.insert(moved(key));
    const std::vector<std::string> alerts = d->watch.savedAlertKeys();
    const bool alertsMove =
        std::any_of(alerts.begin(), alerts.end(), [&legacy](const std::string& key) { return legacy.contains(key); });
    if (pins == d->menuBarKeys && hidden == d->hiddenKeys && !alertsMove) {
        return;
    }
    // Never rewritten without the copy: the user could not go back otherwise.
    if (!d->preferences->keepCopy(kLegacyCopySuffix)) {
        return;
    }
    if (pins != d->menuBarKeys) {
        setMenuBarKeys(std::move(pins));
    }
    if (hidden != d->hiddenKeys) {
        assignHiddenKeys(std::move(hidden));
        persistHiddenKeys();
    }
    if (alertsMove && d->watch.moveAlerts(legacy, *d->preferences)) {
        d->menuBarPassKeys.reset();
        restartClosedTick();
        emit alertsChanged();
    }
}

}  // namespace kelvane
