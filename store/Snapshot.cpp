// SPDX-License-Identifier: GPL-3.0-or-later
// The plain-text snapshot of all readings.

#include "store/KelvaneStore.h"
#include "store/StoreState.h"
#include "store/SnapshotFormats.h"

namespace kelvane {

QString KelvaneStore::exportText() const {
    // What is copied follows the unit shown; the command line's snapshot stays in °C.
    return exportText(displayedReadings(d->readings, d->watch.unit()),
                      d->lastUpdated.isValid() ? d->lastUpdated : d->now());
}

QString KelvaneStore::exportText(const std::vector<SMCReading>& readings, const QDateTime& date) {
    return QString::fromStdString(
        snapshotPlainText(readings, date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toStdString()));
}

}  // namespace kelvane
