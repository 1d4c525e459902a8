// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/SMCReading.h"

namespace kelvane {

// How temperatures are shown. Readings are always held, recorded and exported in °C;
// only what a person sees follows this choice.
enum class TemperatureUnit { celsius, fahrenheit };

std::string_view rawValue(TemperatureUnit unit);
// "fahrenheit" gives fahrenheit; anything else celsius.
TemperatureUnit temperatureUnitFromRawValue(std::string_view text);

bool isTemperature(const SMCReading& reading);
// The unit text a temperature is shown with ("°C" or "°F").
std::string_view temperatureUnitText(TemperatureUnit unit);

// A value held in the reading's unit, converted for display, and back.
double displayedNumber(double held, bool temperature, TemperatureUnit unit);
double heldNumber(double displayed, bool temperature, TemperatureUnit unit);

// The value text of a number, with the rules of every other value text.
std::string formattedNumber(const std::string& key, double value, const std::string& unit);

// The reading as shown: a temperature in °F has its number converted and its text
// written again with the same rules as °C; everything else is unchanged.
SMCReading displayedReading(const SMCReading& reading, TemperatureUnit unit);
std::vector<SMCReading> displayedReadings(std::vector<SMCReading> readings, TemperatureUnit unit);

}  // namespace kelvane
