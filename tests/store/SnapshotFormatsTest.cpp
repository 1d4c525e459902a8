// SPDX-License-Identifier: GPL-3.0-or-later
// The machine-readable snapshots: JSON and OpenMetrics. This program runs under a German
// locale, so a number that followed it (45,5) would show here.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

#include "store/SnapshotFormats.h"

namespace kelvane {
namespace {

SMCReading reading(std::string key, std::string name, SMCCategory category, std::string value,
                   std::optional<double> number, std::string unit, std::string raw = "00") {
    SMCReading r;
    r.key = std::move(key);
    r.name = std::move(name);
    r.category = category;
    r.type = "sp78";
    r.value = std::move(value);
    r.numericValue = number;
    r.unit = std::move(unit);
    r.raw = std::move(raw);
    return r;
}

const QDateTime generated(QDate(2025, 3, 3), QTime(9, 5, 7), Qt::UTC);

// Out of key order, with a repeated key, a reading without a number, one that is not finite,
// millivolts, a name that needs escaping and bytes that are not UTF-8.
std::vector<SMCReading> mixedReadings() {
    return {
        reading("TC10C", "Core 10", SMCCategory::cpu, "61.00", 61.0, "°C"),
        reading("TC2C", "Core \"2\"\\\nA\tB", SMCCategory::cpu, "45.50", 45.5, "°C"),
        reading("F0Ac", "Fan 0", SMCCategory::fans, "1200", 1200.0, "RPM"),
        reading("VD0R", "DC In", SMCCategory::voltages, "12100", 12100.0, "mV"),
        reading("B0CT", "Cycles", SMCCategory::battery, "215", 215.0, ""),
        reading("RPlt", "Platform", SMCCategory::overview, "j314s", std::nullopt, "", "6A333134"),
        reading("TNaN", "Bad \xff probe", SMCCategory::sensors, "nan", std::numeric_limits<double>::quiet_NaN(), "°C"),
        reading("PSTR", "Package", SMCCategory::power, "18.5", 18.5, "W"),
        reading("IC0R", "CPU Current", SMCCategory::currents, "1.25", 1.25, "A"),
        reading("TC2C", "Core 2 again", SMCCategory::cpu, "99.00", 99.0, "°C"),
    };
}

TEST(SnapshotFormats, FormatNames) {
    EXPECT_EQ(snapshotFormatFromName("text"), SnapshotFormat::text);
    EXPECT_EQ(snapshotFormatFromName("json"), SnapshotFormat::json);
    EXPECT_EQ(snapshotFormatFromName("openmetrics"), SnapshotFormat::openMetrics);
    for (const char* bad : {"", "JSON", "prometheus", "open-metrics"}) {
        EXPECT_EQ(snapshotFormatFromName(bad), std::nullopt) << bad;
    }
}

TEST(SnapshotFormats, OpenMetricsFamiliesInBaseUnits) {
    const std::string expected =
        "# TYPE kelvane_temperature_celsius gauge\n"
        "# UNIT kelvane_temperature_celsius celsius\n"
        "# HELP kelvane_temperature_celsius Temperature reading in degrees Celsius.\n"
        "kelvane_temperature_celsius{key=\"TC2C\",name=\"Core \\\"2\\\"\\\\\\nA\tB\",section=\"cpu\"} 45.5\n"
        "kelvane_temperature_celsius{key=\"TC10C\",name=\"Core 10\",section=\"cpu\"} 61\n"
        "# TYPE kelvane_fan_speed_rpm gauge\n"
        "# UNIT kelvane_fan_speed_rpm rpm\n"
        "# HELP kelvane_fan_speed_rpm Fan speed reading in revolutions per minute.\n"
        "kelvane_fan_speed_rpm{key=\"F0Ac\",name=\"Fan 0\",section=\"fans\"} 1200\n"
        "# TYPE kelvane_voltage_volts gauge\n"
        "# UNIT kelvane_voltage_volts volts\n"
        "# HELP kelvane_voltage_volts Voltage reading in volts.\n"
        "kelvane_voltage_volts{key=\"VD0R\",name=\"DC In\",section=\"voltages\"} 12.1\n"
        "# TYPE kelvane_current_amperes gauge\n"
        "# UNIT kelvane_current_amperes amperes\n"
        "# HELP kelvane_current_amperes Current reading in amperes.\n"
        "kelvane_current_amperes{key=\"IC0R\",name=\"CPU Current\",section=\"power\"} 1.25\n"
        "# TYPE kelvane_power_watts gauge\n"
        "# UNIT kelvane_power_watts watts\n"
        "# HELP kelvane_power_watts Power reading in watts.\n"
        "kelvane_power_watts{key=\"PSTR\",name=\"Package\",section=\"power\"} 18.5\n"
        "# TYPE kelvane_reading gauge\n"
        "# HELP kelvane_reading Other numeric reading, in the unit its name implies.\n"
        "kelvane_reading{key=\"B0CT\",name=\"Cycles\",section=\"power\"} 215\n"
        "# TYPE kelvane_snapshot_timestamp_seconds gauge\n"
        "# UNIT kelvane_snapshot_timestamp_seconds seconds\n"
        "# HELP kelvane_snapshot_timestamp_seconds When the readings were taken, in seconds since 1970.\n"
        "kelvane_snapshot_timestamp_seconds 1740992707\n"
        "# EOF\n";
    EXPECT_EQ(snapshotOpenMetrics(mixedReadings(), generated), expected);
    EXPECT_EQ(formatSnapshot(SnapshotFormat::openMetrics, mixedReadings(), generated), expected);
}

TEST(SnapshotFormats, OpenMetricsWithoutReadingsHasOnlyTheTimestamp) {
    EXPECT_EQ(snapshotOpenMetrics({}, generated),
              "# TYPE kelvane_snapshot_timestamp_seconds gauge\n"
              "# UNIT kelvane_snapshot_timestamp_seconds seconds\n"
              "# HELP kelvane_snapshot_timestamp_seconds When the readings were taken, in seconds since 1970.\n"
              "kelvane_snapshot_timestamp_seconds 1740992707\n"
              "# EOF\n");
}

TEST(SnapshotFormats, JSONHoldsEveryReadingInKeyOrder) {
    const std::string json = snapshotJSON(mixedReadings(), generated);
    ASSERT_TRUE(json.ends_with("}\n"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << json;
    const QJsonObject root = document.object();
    EXPECT_EQ(root.keys(), (QStringList{"generated", "readings"}));
    EXPECT_EQ(root["generated"].toString(), "2025-03-03T09:05:07Z");

    const QJsonArray readings = root["readings"].toArray();
    QStringList keys;
    for (const QJsonValue& v : readings) keys << v.toObject()["key"].toString();
    EXPECT_EQ(keys, (QStringList{"B0CT", "F0Ac", "IC0R", "PSTR", "RPlt", "TC2C", "TC2C", "TC10C", "TNaN", "VD0R"}));

    const QJsonObject core2 = readings[5].toObject();
    EXPECT_EQ(core2["name"].toString(), "Core \"2\"\\\nA\tB");
    EXPECT_EQ(core2["type"].toString(), "sp78");
    EXPECT_EQ(core2["section"].toString(), "cpu");
    EXPECT_EQ(core2["value"].toDouble(), 45.5);
    EXPECT_EQ(core2["text"].toString(), "45.50 °C");
    EXPECT_EQ(core2["unit"].toString(), "°C");
    EXPECT_EQ(core2["raw"].toString(), "00");
    // The unit as the reading has it; no conversion for scripts.
    EXPECT_EQ(readings[9].toObject()["value"].toDouble(), 12100);
    EXPECT_EQ(readings[9].toObject()["unit"].toString(), "mV");

    // No number, or none JSON can hold: no "value" at all.
    const QJsonObject platform = readings[4].toObject();
    EXPECT_FALSE(platform.contains("value"));
    EXPECT_EQ(platform["text"].toString(), "j314s");
    EXPECT_FALSE(platform.contains("section")) << "no section the panel does not have";
    EXPECT_FALSE(readings[8].toObject().contains("value"));
    EXPECT_EQ(readings[8].toObject()["name"].toString(), QString::fromUtf8("Bad \uFFFD probe"));
    EXPECT_NE(json.find("\"value\":45.5,"), std::string::npos) << "a decimal point, whatever the locale";
}

// A hwmon reading carries its chip and feature as `sensors` names them: fields in JSON,
// labels in OpenMetrics, which promtool accepts beside readings without them.
TEST(SnapshotFormats, HwmonReadingsNameTheirChipAndFeature) {
    SMCReading fan = reading("nct6798-isa-0290/fan2", "CPU Fan", SMCCategory::fans, "1205", 1205.0, "RPM", "1205");
    fan.type = "hwmon";
    fan.chip = "nct6798-isa-0290";
    fan.feature = "fan2";
    SMCReading core = reading("coretemp-isa-0000/temp2", "Core 0", SMCCategory::cpu, "41", 41.0, "°C", "41000");
    core.type = "hwmon";
    core.chip = "coretemp-isa-0000";
    core.feature = "temp2";
    const std::vector<SMCReading> readings = {
        fan, core, reading("TC0P", "CPU Proximity", SMCCategory::cpu, "45.50", 45.5, "°C"),
        reading("power_supply/BAT0/capacity", "Charge", SMCCategory::battery, "77", 77.0, "%", "77")};

    const QJsonArray json = QJsonDocument::fromJson(QByteArray::fromStdString(snapshotJSON(readings, generated)))
                                .object()["readings"]
                                .toArray();
    ASSERT_EQ(json.size(), 4);
    const QJsonObject first = json[0].toObject();
    EXPECT_EQ(first["key"].toString(), "coretemp-isa-0000/temp2");
    EXPECT_EQ(first["chip"].toString(), "coretemp-isa-0000");
    EXPECT_EQ(first["feature"].toString(), "temp2");
    EXPECT_EQ(json[1].toObject()["chip"].toString(), "nct6798-isa-0290");
    EXPECT_EQ(json[1].toObject()["feature"].toString(), "fan2");
    for (int i : {2, 3}) {
        EXPECT_FALSE(json[i].toObject().contains("chip")) << i;
        EXPECT_FALSE(json[i].toObject().contains("feature")) << i;
    }

    const std::string metrics = snapshotOpenMetrics(readings, generated);
    EXPECT_NE(metrics.find("kelvane_fan_speed_rpm{key=\"nct6798-isa-0290/fan2\",name=\"CPU Fan\",section=\"fans\","
                           "chip=\"nct6798-isa-0290\",feature=\"fan2\"} 1205\n"),
              std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("kelvane_temperature_celsius{key=\"TC0P\",name=\"CPU Proximity\",section=\"cpu\"} 45.5\n"),
              std::string::npos)
        << metrics;
    EXPECT_NE(
        metrics.find("kelvane_reading{key=\"power_supply/BAT0/capacity\",name=\"Charge\",section=\"power\"} 77\n"),
        std::string::npos)
        << metrics;

    const QString promtool = QStandardPaths::findExecutable("promtool");
    if (promtool.isEmpty()) GTEST_FAIL() << "promtool (package prometheus) is missing";
    QProcess check;
    check.start(promtool, {"check", "metrics"});
    check.write(QByteArray::fromStdString(metrics));
    check.closeWriteChannel();
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().toStdString() << metrics;
}

TEST(SnapshotFormats, JSONWithoutReadings) {
    EXPECT_EQ(snapshotJSON({}, generated), "{\"generated\":\"2025-03-03T09:05:07Z\",\"readings\":[]}\n");
}

TEST(SnapshotFormats, TextIsTheSnapshotTextWithALineFeed) {
    const std::vector<SMCReading> one = {reading("TC0P", "CPU Die", SMCCategory::cpu, "45.50", 45.5, "°C", "2D80")};
    EXPECT_EQ(formatSnapshot(SnapshotFormat::text, one, generated),
              "Kelvane snapshot\nGenerated: 2025-03-03T09:05:07Z\nActive keys: 1\n\n"
              "TC0P\tsp78\tCPU Die\t45.50 °C\tRAW=2D80\n");
}

TEST(SnapshotFormats, UnitsChooseTheFamily) {
    const struct {
        const char* unit;
        std::string_view family;
        double factor;
    } cases[] = {
        {"°C", "kelvane_temperature_celsius", 1},
        {"RPM", "kelvane_fan_speed_rpm", 1},
        {"rpm", "kelvane_fan_speed_rpm", 1},
        {"V", "kelvane_voltage_volts", 1},
        {"mV", "kelvane_voltage_volts", 0.001},
        {"A", "kelvane_current_amperes", 1},
        {"mA", "kelvane_current_amperes", 0.001},
        {"W", "kelvane_power_watts", 1},
        {"mW", "kelvane_power_watts", 0.001},
        {" W ", "kelvane_power_watts", 1},
        {"mAh", "kelvane_reading", 1},
        {"%", "kelvane_reading", 1},
        {"", "kelvane_reading", 1},
        {"°F", "kelvane_reading", 1},
    };
    for (const auto& c : cases) {
        const SnapshotMetric metric = snapshotMetric(c.unit);
        EXPECT_EQ(metric.family, c.family) << c.unit;
        EXPECT_EQ(metric.factor, c.factor) << c.unit;
    }
}

}  // namespace
}  // namespace kelvane
