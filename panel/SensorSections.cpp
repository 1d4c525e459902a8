// SPDX-License-Identifier: GPL-3.0-or-later
#include "SensorSections.h"

#include "store/PlatformTexts.h"

#include <QString>

#include <algorithm>

#include "store/StoreText.h"

namespace kelvane {

// Sorts the store's readings into the section cards of the panel. sectionModels drives it: it
// filters the readings once, then walks the fixed section table, and for each row picks the
// readings whose category the row lists and orders them by keyword rank and name. The readings
// come out as copies, so the caller's list is untouched. A category that no row lists would vanish
// from the cards, and one listed in two rows would show its readings twice, so a new category
// needs exactly one row.
std::vector<SMCReading> visibleReadings(const std::vector<SMCReading>& readings,
                                        const std::set<std::string>& hiddenKeys) {
    std::vector<SMCReading> result;
    result.reserve(readings.size());
    for (const auto& reading : readings) {
        if (reading.hasDisplayableValue() && !hiddenKeys.contains(reading.key)) result.push_back(reading);
    }
    return result;
}

// Counts without copying the readings. The condition repeats the one in visibleReadings, and the
// two have to change together or the count will differ from what is listed.
std::size_t visibleReadingCount(const std::vector<SMCReading>& readings, const std::set<std::string>& hiddenKeys) {
    return static_cast<std::size_t>(std::count_if(readings.begin(), readings.end(), [&](const SMCReading& r) {
        return r.hasDisplayableValue() && !hiddenKeys.contains(r.key);
    }));
}

QColor accentColor(AccentColor accent) {
    switch (accent) {
        case AccentColor::cyan: return QColor(100, 210, 255);
        case AccentColor::purple: return QColor(191, 90, 242);
        case AccentColor::pink: return QColor(255, 55, 95);
        case AccentColor::gray: return QColor(142, 142, 147);
        case AccentColor::mint: return QColor(99, 230, 226);
        case AccentColor::orange: return QColor(255, 159, 10);
        case AccentColor::yellow: return QColor(255, 214, 10);
        case AccentColor::red: return QColor(255, 69, 58);
    }
    return QColor(142, 142, 147);
}

const std::array<SensorSection, 8>& sensorSectionTable() {
    // Built on the first call and kept until the program ends. The texts are views that own
    // nothing, so what they point to has to live as long; sectionModels copies them into strings
    // for its result.
    static const std::array<SensorSection, 8> table = {{
        {"cpu", "CPU", "Package, cores, diode, PECI and CPU power", "cpu", AccentColor::cyan, {SMCCategory::cpu}},
        {"graphics",
         "GRAPHICS",
         "iGPU / dGPU temperatures and activity",
         "display",
         AccentColor::purple,
         {SMCCategory::gpu}},
        {"memory",
         "RAM",
         platformText(PlatformText::memorySubtitle),
         "memorychip",
         AccentColor::pink,
         {SMCCategory::memory}},
        {"storage",
         "STORAGE",
         "NVMe / SATA media health keys",
         "internaldrive",
         AccentColor::gray,
         {SMCCategory::storage}},
        {"fans", "FANS", "Tachometers and fan targets", "fanblades", AccentColor::mint, {SMCCategory::fans}},
        {"voltages",
         "VOLTAGES",
         "Voltage rails with real values only",
         "waveform.path.ecg",
         AccentColor::orange,
         {SMCCategory::voltages}},
        {"power",
         "POWER / BATTERY",
         "Power, current and battery keys",
         "bolt.fill",
         AccentColor::yellow,
         {SMCCategory::power, SMCCategory::currents, SMCCategory::battery}},
        {"thermal",
         "THERMAL ZONES",
         "Board and misc thermal probes",
         "thermometer.medium",
         AccentColor::red,
         {SMCCategory::thermal, SMCCategory::sensors}},
    }};
    return table;
}

int sortPriority(const SMCReading& reading) {
    const QString text = QString::fromStdString(reading.key + " " + reading.name).toLower();
    // The first word found wins, so the order of this list settles names that hold several: "CPU
    // Core Voltage" ranks 2 for "core", not 5 for "voltage". The words must be lower case, as the
    // searched text is, and they also match inside longer words. The fallback of 20 puts unmatched
    // readings last.
    static constexpr std::pair<const char*, int> keywords[] = {
        {"proximity", 0}, {"package", 1}, {"core", 2}, {"diode", 3}, {"fan", 4}, {"voltage", 5},
    };
    for (const auto& [word, priority] : keywords) {
        if (text.contains(QLatin1String(word))) return priority;
    }
    return 20;
}

// The same rule is written out again in the sort of sectionReadings, which ranks the readings
// beforehand; a change to one belongs in the other as well.
bool sectionOrderBefore(const SMCReading& a, const SMCReading& b) {
    const int pa = sortPriority(a);
    const int pb = sortPriority(b);
    if (pa != pb) return pa < pb;
    return storetext::naturalLess(a.name, b.name);
}

std::vector<SMCReading> sectionReadings(const SensorSection& section, const std::vector<SMCReading>& visible) {
    std::vector<SMCReading> result;
    for (const auto& reading : visible) {
        if (std::find(section.categories.begin(), section.categories.end(), reading.category) !=
            section.categories.end()) {
            result.push_back(reading);
        }
    }
    // Priorities are computed once per reading; the collator only breaks ties.
    std::vector<std::pair<int, std::size_t>> order;
    order.reserve(result.size());
    for (std::size_t i = 0; i < result.size(); ++i) order.emplace_back(sortPriority(result[i]), i);
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return storetext::naturalLess(result[a.second].name, result[b.second].name);
    });
    std::vector<SMCReading> sorted;
    sorted.reserve(result.size());
    // Readings are moved only after the sort, since its comparator reads their names from
    // `result`. Each index occurs once in `order`, so none is moved out twice.
    for (const auto& [priority, index] : order) sorted.push_back(std::move(result[index]));
    return sorted;
}

std::vector<SensorSectionModel> sectionModels(const std::vector<SMCReading>& readings,
                                              const std::set<std::string>& hiddenKeys) {
    const auto visible = visibleReadings(readings, hiddenKeys);
    std::vector<SensorSectionModel> result;
    for (const auto& section : sensorSectionTable()) {
        auto ordered = sectionReadings(section, visible);
        // A section without readings produces no card, so a card's position in the result can
        // differ from its index in the table.
        if (ordered.empty()) continue;
        result.push_back(SensorSectionModel{std::string(section.id), std::string(section.title),
                                            std::string(section.subtitle), std::string(section.icon), section.accent,
                                            std::move(ordered)});
    }
    return result;
}

}  // namespace kelvane
