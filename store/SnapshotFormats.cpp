// SPDX-License-Identifier: GPL-3.0-or-later
#include "SnapshotFormats.h"

// Without Qt: the program writes these itself.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iterator>
#include <set>

#include "store/StoreText.h"
#include "store/StoreTextCollation.h"

namespace kelvane {

namespace {

// Readings in key order, stable for equal keys (the snapshot text's order).
std::vector<const SMCReading*> inKeyOrder(const std::vector<SMCReading>& readings) {
    std::vector<std::string_view> keys;
    keys.reserve(readings.size());
    for (const SMCReading& r : readings) keys.push_back(r.key);
    std::vector<const SMCReading*> sorted;
    sorted.reserve(readings.size());
    for (std::size_t i : storetext::naturalOrder(keys)) sorted.push_back(&readings[i]);
    return sorted;
}

// Names and raw texts come from drivers and files: make them valid UTF-8 first.
std::string validUtf8(const std::string& text) { return storetext::validUtf8(text); }

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : validUtf8(text)) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string labelValue(const std::string& text) {
    std::string out;
    for (char c : validUtf8(text)) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            default: out += c;
        }
    }
    return out;
}

std::optional<double> finiteValue(const SMCReading& reading) {
    if (!reading.numericValue || !std::isfinite(*reading.numericValue)) return std::nullopt;
    return reading.numericValue;
}

struct Family {
    std::string_view name;
    std::string_view unit;  // empty: no UNIT line
    std::string_view help;
};

constexpr Family kFamilies[] = {
    {"kelvane_temperature_celsius", "celsius", "Temperature reading in degrees Celsius."},
    {"kelvane_fan_speed_rpm", "rpm", "Fan speed reading in revolutions per minute."},
    {"kelvane_voltage_volts", "volts", "Voltage reading in volts."},
    {"kelvane_current_amperes", "amperes", "Current reading in amperes."},
    {"kelvane_power_watts", "watts", "Power reading in watts."},
    {"kelvane_reading", "", "Other numeric reading, in the unit its name implies."},
};

}  // namespace

std::optional<SnapshotFormat> snapshotFormatFromName(std::string_view name) {
    if (name == "text") return SnapshotFormat::text;
    if (name == "json") return SnapshotFormat::json;
    if (name == "openmetrics") return SnapshotFormat::openMetrics;
    return std::nullopt;
}

std::string_view snapshotSection(SMCCategory category) {
    switch (category) {
        case SMCCategory::cpu: return "cpu";
        case SMCCategory::gpu: return "graphics";
        case SMCCategory::memory: return "memory";
        case SMCCategory::storage: return "storage";
        case SMCCategory::fans: return "fans";
        case SMCCategory::voltages: return "voltages";
        case SMCCategory::power:
        case SMCCategory::currents:
        case SMCCategory::battery: return "power";
        case SMCCategory::thermal:
        case SMCCategory::sensors: return "thermal";
        case SMCCategory::overview:
        case SMCCategory::unknown: break;
    }
    return {};
}

SnapshotMetric snapshotMetric(std::string_view unit) {
    const std::string u(trimmedWhitespaceAndNewlines(unit));
    if (u == "°C") return {"kelvane_temperature_celsius", 1.0};
    if (u == "RPM" || u == "rpm") return {"kelvane_fan_speed_rpm", 1.0};
    if (u == "V") return {"kelvane_voltage_volts", 1.0};
    if (u == "mV") return {"kelvane_voltage_volts", 0.001};
    if (u == "A") return {"kelvane_current_amperes", 1.0};
    if (u == "mA") return {"kelvane_current_amperes", 0.001};
    if (u == "W") return {"kelvane_power_watts", 1.0};
    if (u == "mW") return {"kelvane_power_watts", 0.001};
    return {"kelvane_reading", 1.0};
}

std::string snapshotJSON(const std::vector<SMCReading>& readings, const SnapshotTime& generated) {
    std::string out = "{\"generated\":\"" + generated.stamp + "\",\"readings\":[";
    bool first = true;
    for (const SMCReading* r : inKeyOrder(readings)) {
        out += first ? "\n" : ",\n";
        first = false;
        out +=
            "{\"key\":" + jsonString(r->key) + ",\"type\":" + jsonString(r->type) + ",\"name\":" + jsonString(r->name);
        if (const std::string_view section = snapshotSection(r->category); !section.empty())
            out += ",\"section\":" + jsonString(std::string(section));
        // A hwmon reading says which chip and input it is, as `sensors` names them.
        if (!r->chip.empty()) out += ",\"chip\":" + jsonString(r->chip);
        if (!r->feature.empty()) out += ",\"feature\":" + jsonString(r->feature);
        if (const auto value = finiteValue(*r)) out += fmt::format(",\"value\":{}", *value);
        out += ",\"text\":" + jsonString(r->displayValue()) + ",\"unit\":" + jsonString(r->unit) +
               ",\"raw\":" + jsonString(r->raw) + "}";
    }
    out += readings.empty() ? "]}\n" : "\n]}\n";
    return out;
}

std::string snapshotOpenMetrics(const std::vector<SMCReading>& readings, const SnapshotTime& generated) {
    const std::vector<const SMCReading*> sorted = inKeyOrder(readings);
    std::string out;
    for (const Family& family : kFamilies) {
        std::string samples;
        // One sample per key: a repeated label set would make the node exporter drop the file.
        std::set<std::string_view> keys;
        for (const SMCReading* r : sorted) {
            const auto value = finiteValue(*r);
            if (!value) continue;
            const SnapshotMetric metric = snapshotMetric(r->unit);
            if (metric.family != family.name || !keys.insert(r->key).second) continue;
            samples += fmt::format("{}{{key=\"{}\",name=\"{}\"", family.name, labelValue(r->key), labelValue(r->name));
            if (const std::string_view section = snapshotSection(r->category); !section.empty())
                samples += fmt::format(",section=\"{}\"", section);
            if (!r->chip.empty()) samples += ",chip=\"" + labelValue(r->chip) + "\"";
            if (!r->feature.empty()) samples += ",feature=\"" + labelValue(r->feature) + "\"";
            samples += fmt::format("}} {}\n", *value * metric.factor);
        }
        if (samples.empty()) continue;
        out += fmt::format("# TYPE {} gauge\n", family.name);
        if (!family.unit.empty()) out += fmt::format("# UNIT {} {}\n", family.name, family.unit);
        out += fmt::format("# HELP {} {}\n", family.name, family.help);
        out += samples;
    }
    out +=
        "# TYPE kelvane_snapshot_timestamp_seconds gauge\n"
        "# UNIT kelvane_snapshot_timestamp_seconds seconds\n"
        "# HELP kelvane_snapshot_timestamp_seconds When the readings were taken, in seconds since 1970.\n";
    out += fmt::format("kelvane_snapshot_timestamp_seconds {}\n", generated.seconds);
    out += "# EOF\n";
    return out;
}

SnapshotTime snapshotTimeNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return {fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                        utc.tm_hour, utc.tm_min, utc.tm_sec),
            static_cast<std::int64_t>(seconds)};
}

std::string snapshotPlainText(const std::vector<SMCReading>& readings, std::string_view stamp) {
    std::string text = "Kelvane snapshot\nGenerated: ";
    text += stamp;
    text += "\nActive keys: " + std::to_string(readings.size()) + "\n";

    for (const SMCReading* r : inKeyOrder(readings)) {
        fmt::format_to(std::back_inserter(text), "\n{}\t{}\t{}\t{}\tRAW={}", r->key, r->type, r->name,
                       r->displayValue(), r->raw);
    }
    return text;
}

std::string formatSnapshot(SnapshotFormat format, const std::vector<SMCReading>& readings,
                           const SnapshotTime& generated) {
    switch (format) {
        case SnapshotFormat::json: return snapshotJSON(readings, generated);
        case SnapshotFormat::openMetrics: return snapshotOpenMetrics(readings, generated);
        case SnapshotFormat::text: break;
    }
    // The text as the panel copies it, made valid UTF-8 as a whole.
    return validUtf8(snapshotPlainText(readings, generated.stamp)) + "\n";
}

}  // namespace kelvane
