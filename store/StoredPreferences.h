// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalogue/SMCReading.h"
#include "store/Preferences.h"

namespace kelvane {

// The seven preference keys, as they are saved.
inline const QString kSamplingRateKey = QStringLiteral("KelvaneSamplingRate");
inline const QString kDisplayModeKey = QStringLiteral("KelvaneWindowDisplayMode");
inline const QString kManualWidthKey = QStringLiteral("KelvaneManualPopoverWidth");
inline const QString kManualHeightKey = QStringLiteral("KelvaneManualPopoverHeight");
inline const QString kMenuBarKeysKey = QStringLiteral("KelvaneMenuBarKeys");
inline const QString kMenuBarKeyKey = QStringLiteral("KelvaneMenuBarKey");
inline const QString kHiddenKeysKey = QStringLiteral("KelvaneHiddenKeys");

inline constexpr double kDefaultPopoverWidth = 462;
inline constexpr double kDefaultPopoverHeight = 690;
inline constexpr double kMinimumPopoverHeight = 560;
inline constexpr double kMaximumPopoverHeight = 1400;

// What the store starts from. A value of the wrong type reads as absent, and
// the default applies.
struct StoredPreferences {
    SMCSamplingRate samplingRate = SMCSamplingRate::medium;
    SMCWindowDisplayMode displayMode = SMCWindowDisplayMode::fixed;
    double manualPopoverWidth = kDefaultPopoverWidth;
    double manualPopoverHeight = kDefaultPopoverHeight;
    std::vector<std::string> menuBarKeys;  // sanitised
    std::set<std::string> hiddenKeys;      // sanitised
};
StoredPreferences readStoredPreferences(const Preferences& preferences);

QStringList toStringList(const std::vector<std::string>& keys);

// A stored number of any numeric type, if finite; anything else (text, NaN) is none.
std::optional<double> numberPreference(const QVariant& value);

}  // namespace kelvane
