// The plain-text snapshot of all readings.

#include <algorithm>

#include "store/KelvaneStore.h"
#include "store/StoreState.h"
#include "store/StoreText.h"

namespace kelvane {

QString KelvaneStore::exportText() const {
    // What is copied follows the unit shown; the command line's snapshot stays in °C.
    return exportText(displayedReadings(d->readings, d->watch.unit()),
                      d->lastUpdated.isValid() ? d->lastUpdated : d->now());
}

QString KelvaneStore::exportText(const std::vector<SMCReading>& readings, const QDateTime& date) {
    std::string text = "Kelvane snapshot\nGenerated: ";
    text += date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toStdString();
    text += "\nActive keys: " + std::to_string(readings.size()) + "\n";

    std::vector<const SMCReading*> sorted;
    sorted.reserve(readings.size());
    for (const SMCReading& reading : readings) {
        sorted.push_back(&reading);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const SMCReading* a, const SMCReading* b) {
        return storetext::naturalLess(a->key, b->key);
    });
    for (const SMCReading* r : sorted) {
        text += "\n" + r->key + "\t" + r->type + "\t" + r->name + "\t" + r->displayValue() + "\tRAW=" + r->raw;
    }
    return QString::fromStdString(text);
}

}  // namespace kelvane
