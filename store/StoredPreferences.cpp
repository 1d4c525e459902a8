// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/StoredPreferences.h"

#include <QVariant>

#include <algorithm>
#include <cmath>

#include "store/KelvaneStore.h"
#include "store/StoreText.h"

namespace kelvane {

namespace {

std::optional<QString> stringPreference(const QVariant& value) {
    if (value.typeId() == QMetaType::QString) {
        return value.toString();
    }
    return std::nullopt;
}

double doublePreference(const QVariant& value) { return numberPreference(value).value_or(0); }

std::optional<std::vector<std::string>> stringArrayPreference(const QVariant& value) {
    std::vector<std::string> result;
    if (value.typeId() == QMetaType::QStringList) {
        for (const QString& s : value.toStringList()) {
            result.push_back(s.toStdString());
        }
        return result;
    }
    if (value.typeId() != QMetaType::QVariantList) {
        return std::nullopt;
    }
    for (const QVariant& element : value.toList()) {
        if (element.typeId() != QMetaType::QString) {
            return std::nullopt;
        }
        result.push_back(element.toString().toStdString());
    }
    return result;
}

}  // namespace

StoredPreferences readStoredPreferences(const Preferences& prefs) {
    StoredPreferences stored;
    stored.samplingRate = stringPreference(prefs.value(kSamplingRateKey)) == QStringLiteral("fast")
                              ? SMCSamplingRate::fast
                              : SMCSamplingRate::medium;
    stored.displayMode = stringPreference(prefs.value(kDisplayModeKey)) == QStringLiteral("dynamic")
                             ? SMCWindowDisplayMode::dynamic
                             : SMCWindowDisplayMode::fixed;

    const double width = doublePreference(prefs.value(kManualWidthKey));
    const double height = doublePreference(prefs.value(kManualHeightKey));
    stored.manualPopoverWidth = width > 0 ? width : kDefaultPopoverWidth;
    // Clamped as when it is set: a height of 1e308 would draw a 309-digit readout.
    stored.manualPopoverHeight =
        height > 0 ? std::clamp(height, kMinimumPopoverHeight, kMaximumPopoverHeight) : kDefaultPopoverHeight;

    if (const auto pinned = stringArrayPreference(prefs.value(kMenuBarKeysKey))) {
        stored.menuBarKeys = KelvaneStore::sanitizedPinnedKeys(*pinned);
    } else if (const auto single = stringPreference(prefs.value(kMenuBarKeyKey))) {
        std::string key = storetext::trimmed(single->toStdString());
        if (!key.empty()) {
            stored.menuBarKeys = {std::move(key)};
        }
    }

    if (const auto hidden = stringArrayPreference(prefs.value(kHiddenKeysKey))) {
        stored.hiddenKeys = KelvaneStore::sanitizedHiddenKeys(*hidden);
    }
    return stored;
}

QStringList toStringList(const std::vector<std::string>& keys) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(keys.size()));
    for (const std::string& key : keys) {
        list.append(QString::fromStdString(key));
    }
    return list;
}

std::optional<double> numberPreference(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong: {
            const double number = value.toDouble();
            if (std::isfinite(number)) return number;
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

}  // namespace kelvane
