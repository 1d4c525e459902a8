// SPDX-License-Identifier: GPL-3.0-or-later
#include "TemperatureUnit.h"

#include "KelvaneStore.h"

namespace kelvane {

namespace {

const std::string kCelsius = "\u00B0C";
const std::string kFahrenheit = "\u00B0F";

}  // namespace

std::string_view rawValue(TemperatureUnit unit) {
    return unit == TemperatureUnit::fahrenheit ? "fahrenheit" : "celsius";
}

TemperatureUnit temperatureUnitFromRawValue(std::string_view text) {
    return text == "fahrenheit" ? TemperatureUnit::fahrenheit : TemperatureUnit::celsius;
}

bool isTemperature(const SMCReading& reading) { return trimmedWhitespaceAndNewlines(reading.unit) == kCelsius; }

std::string_view temperatureUnitText(TemperatureUnit unit) {
    return unit == TemperatureUnit::fahrenheit ? kFahrenheit : kCelsius;
}

double displayedNumber(double held, bool temperature, TemperatureUnit unit) {
    return temperature && unit == TemperatureUnit::fahrenheit ? held * 9.0 / 5.0 + 32.0 : held;
}

double heldNumber(double displayed, bool temperature, TemperatureUnit unit) {
    return temperature && unit == TemperatureUnit::fahrenheit ? (displayed - 32.0) * 5.0 / 9.0 : displayed;
}

std::string formattedNumber(const std::string& key, double value, const std::string& unit) {
    return KelvaneStore::normalizeValue(key, {}, value, unit).first;
}

SMCReading displayedReading(const SMCReading& reading, TemperatureUnit unit) {
    if (unit == TemperatureUnit::celsius || !isTemperature(reading) || !reading.numericValue) return reading;
    SMCReading shown = reading;
    const double f = displayedNumber(*reading.numericValue, true, unit);
    shown.numericValue = f;
    shown.unit = kFahrenheit;
    shown.value = formattedNumber(reading.key, f, shown.unit);
    return shown;
}

std::vector<SMCReading> displayedReadings(std::vector<SMCReading> readings, TemperatureUnit unit) {
    if (unit == TemperatureUnit::celsius) return readings;
    for (SMCReading& reading : readings) reading = displayedReading(reading, unit);
    return readings;
}

}  // namespace kelvane
