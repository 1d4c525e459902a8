// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "catalogue/SMCReading.h"

namespace kelvane::footer {

inline constexpr double heightDecreaseStep = 80;
inline constexpr double heightIncreaseStep = 96;
inline constexpr double resetHeight = 690;

// What the two toggles assign.
SMCWindowDisplayMode toggled(SMCWindowDisplayMode mode);
SMCSamplingRate toggled(SMCSamplingRate rate);

// What the height buttons ask the store for; the store bounds the value.
inline double decreasedHeight(double height) { return height - heightDecreaseStep; }
inline double increasedHeight(double height) { return height + heightIncreaseStep; }

// The readout: the height truncated to a whole number.
std::string heightReadout(double height);

std::string windowModeToolTip(bool isOn);
std::string samplingToolTip();
std::string loginToolTip();

}  // namespace kelvane::footer
