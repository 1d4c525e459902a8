// SPDX-License-Identifier: GPL-3.0-or-later
// The status-bar title and tooltip of the pinned readings, and pinning and hiding.

#include <algorithm>

#include "store/KelvaneStore.h"
#include "store/Plausibility.h"
#include "store/StoreState.h"
#include "store/StoreText.h"

namespace kelvane {

namespace {

// Both the title and the tooltip start from menuBarReadings(), which looks up the pinned keys in
// the current readings and converts the matches to the chosen unit. The static overloads only
// format the readings they are given, so one lookup can serve both texts. Pinning and hiding build
// a new key list or set and hand it to the store's setters instead of editing the stored one in
// place.
const char* const kNoPinsToolTip = "Kelvane - double-click up to 6 sensors to show them here";

std::vector<std::string> removingAll(std::vector<std::string> keys, const std::string& key) {
    std::erase(keys, key);
    return keys;
}

}  // namespace

// The result follows the order of the pins, not that of the readings. A pin with no usable reading
// is left out here but stays pinned, so it comes back once its sensor delivers again.
std::vector<SMCReading> KelvaneStore::menuBarReadings() const {
    std::vector<SMCReading> result;
    for (const std::string& key : d->menuBarKeys) {
        const auto it = std::find_if(d->readings.begin(), d->readings.end(),
                                     [&key](const SMCReading& r) { return r.key == key && r.hasDisplayableValue(); });
        // A value no sensor could measure, or the last one of a sensor that stopped
        // answering, is never shown as if it were current.
        if (it != d->readings.end() && !isImplausible(*it) && !d->notAnswering.contains(key)) {
            // The plausibility check above sees the reading as stored; the conversion to the
            // display unit comes after it.
            result.push_back(displayedReading(*it, d->watch.unit()));
        }
    }
    return result;
}

std::string KelvaneStore::compactMenuBarValue(const SMCReading& reading) {
    std::string s = storetext::trimmed(reading.displayValue());
    // The pattern with the space must go first: replacing the bare one first would turn "45 °C"
    // into "45 °" and leave the space behind. Celsius loses its letter while Fahrenheit keeps it,
    // so "45 °C" becomes "45°" and "113 °F" becomes "113°F".
    s = storetext::replacingAll(std::move(s), " \u00B0C", "\u00B0");
    s = storetext::replacingAll(std::move(s), "\u00B0C", "\u00B0");
    s = storetext::replacingAll(std::move(s), " \u00B0F", "\u00B0F");
    s = storetext::replacingAll(std::move(s), " RPM", "rpm");
    s = storetext::replacingAll(std::move(s), " rpm", "rpm");
    s = storetext::replacingAll(std::move(s), " MHz", "MHz");
    s = storetext::replacingAll(std::move(s), "  ", " ");
    // A text of 12 characters stays whole; one of 13 or more is cut to its first 12.
    if (storetext::characterCount(s) >= 13) {
        s = storetext::leadingCharacters(s, 12);
    }
    return s;
}

std::string KelvaneStore::menuBarTitle() const { return menuBarTitle(menuBarReadings()); }

std::string KelvaneStore::menuBarToolTip() const { return menuBarToolTip(menuBarReadings()); }

std::string KelvaneStore::menuBarTitle(const std::vector<SMCReading>& pinnedReadings) {
    std::string title;
    for (const SMCReading& reading : pinnedReadings) {
        // One space leads the title and two separate the values, as in " 45°  1200rpm". Without
        // pins the title stays empty.
        title += title.empty() ? " " : "  ";
        title += compactMenuBarValue(reading);
    }
    return title;
}

std::string KelvaneStore::menuBarToolTip(const std::vector<SMCReading>& pinned) {
    if (pinned.empty()) {
        return kNoPinsToolTip;
    }
    std::string tip = "Kelvane \u2022 ";
    bool first = true;
    for (const SMCReading& reading : pinned) {
        if (!first) {
            tip += "  |  ";
        }
        first = false;
        std::string value = storetext::trimmed(reading.value);
        const std::string unit = storetext::trimmed(reading.unit);
        // A value that already ends in its unit is left alone: "45 °C" with unit "°C" stays, while
        // "45" becomes "45 °C".
        if (!unit.empty() && !value.ends_with(unit)) {
            value += " " + unit;
        }
        tip += reading.key + " \u2022 " + reading.name + ": " + value;
    }
    return tip;
}

void KelvaneStore::toggleMenuBarReading(const SMCReading& reading) {
    const std::string key = storetext::trimmed(reading.key);
    if (key.empty()) {
        return;
    }
    std::vector<std::string> keys = d->menuBarKeys;
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
        setMenuBarKeys(removingAll(std::move(keys), key));
        return;
    }
    if (keys.size() >= kMaximumPins) {
        // Drops the oldest pins to make room for one. With a limit of 6 and 6 pins, the last 5
        // stay and the new key becomes the sixth; a list that is already too long is cut back the
        // same way.
        keys.erase(keys.begin(), keys.end() - static_cast<std::ptrdiff_t>(kMaximumPins - 1));
    }
    keys.push_back(key);
    setMenuBarKeys(std::move(keys));
}

void KelvaneStore::hideReading(const SMCReading& reading) {
    const std::string key = storetext::trimmed(reading.key);
    if (key.empty()) {
        return;
    }
    if (!d->hiddenKeys.contains(key)) {
        std::set<std::string> hidden = d->hiddenKeys;
        hidden.insert(key);
        assignHiddenKeys(std::move(hidden));
        persistHiddenKeys();
        // The panel's height follows its rows at once, not at the next full refresh.
        postDisplayModeChanged();
    }
    // Runs even when the key was hidden before, so a hidden reading does not stay pinned.
    if (std::find(d->menuBarKeys.begin(), d->menuBarKeys.end(), key) != d->menuBarKeys.end()) {
        setMenuBarKeys(removingAll(d->menuBarKeys, key));
    }
}

// Pins that hideReading() removed are not restored. With nothing hidden, nothing is saved and no
// change is posted.
void KelvaneStore::unhideAllReadings() {
    if (d->hiddenKeys.empty()) {
        return;
    }
    assignHiddenKeys({});
    persistHiddenKeys();
    postDisplayModeChanged();
}

}  // namespace kelvane
