// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/SMCReading.h"

namespace kelvane {

// The forms `kelvane --snapshot` writes: the snapshot text, JSON for scripts and
// OpenMetrics for Prometheus' node exporter.
enum class SnapshotFormat { text, json, openMetrics };

// "text", "json" or "openmetrics".
std::optional<SnapshotFormat> snapshotFormatFromName(std::string_view name);

// The panel section a category is shown in ("cpu", "graphics", ... "thermal"); empty for the
// few that no section shows (overview, unknown): JSON and OpenMetrics then name none.
std::string_view snapshotSection(SMCCategory category);

// The metric family of a numeric reading, and the factor from its unit into the family's.
struct SnapshotMetric {
    std::string_view family;  // "kelvane_reading" for every other numeric reading
    double factor = 1.0;      // "mV" into volts: 0.001
};
// The family a numeric reading with this unit goes to.
SnapshotMetric snapshotMetric(std::string_view unit);

// When a snapshot's readings were taken: "2025-03-03T09:05:07Z" and seconds since 1970.
struct SnapshotTime {
    std::string stamp;
    std::int64_t seconds = 0;
};
// Now, without Qt.
SnapshotTime snapshotTimeNow();
inline SnapshotTime snapshotTime(const QDateTime& generated) {
    return {generated.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toStdString(),
            generated.toSecsSinceEpoch()};
}

// Every form ends in one line feed. The readings come in key order (natural order), as
// in the snapshot text; `generated` is the store's lastUpdated.
std::string formatSnapshot(SnapshotFormat format, const std::vector<SMCReading>& readings,
                           const SnapshotTime& generated);
std::string snapshotJSON(const std::vector<SMCReading>& readings, const SnapshotTime& generated);
std::string snapshotOpenMetrics(const std::vector<SMCReading>& readings, const SnapshotTime& generated);
inline std::string formatSnapshot(SnapshotFormat format, const std::vector<SMCReading>& readings,
                                  const QDateTime& generated) {
    return formatSnapshot(format, readings, snapshotTime(generated));
}
inline std::string snapshotJSON(const std::vector<SMCReading>& readings, const QDateTime& generated) {
    return snapshotJSON(readings, snapshotTime(generated));
}
inline std::string snapshotOpenMetrics(const std::vector<SMCReading>& readings, const QDateTime& generated) {
    return snapshotOpenMetrics(readings, snapshotTime(generated));
}
// The snapshot text as the panel copies it, names and raw texts as the readings have them.
std::string snapshotPlainText(const std::vector<SMCReading>& readings, std::string_view stamp);

}  // namespace kelvane
