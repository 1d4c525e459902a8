// SPDX-License-Identifier: GPL-3.0-or-later
#include "FooterModel.h"

#include "store/PlatformTexts.h"

#include <fmt/format.h>

#include <cmath>

#include "store/NativeMacSupport.h"

namespace kelvane::footer {

SMCWindowDisplayMode toggled(SMCWindowDisplayMode mode) {
    return mode == SMCWindowDisplayMode::dynamic ? SMCWindowDisplayMode::fixed : SMCWindowDisplayMode::dynamic;
}

SMCSamplingRate toggled(SMCSamplingRate rate) {
    return rate == SMCSamplingRate::fast ? SMCSamplingRate::medium : SMCSamplingRate::fast;
}

std::string heightReadout(double height) {
    // Formatted from the truncated double: a stored height is used as read, and converting
    // an out-of-range value to an integer would be undefined.
    if (!std::isfinite(height)) return "0";
    const double whole = std::trunc(height);
    return fmt::format("{:.0f}", whole == 0 ? 0.0 : whole);
}

std::string windowModeToolTip(bool isOn) {
    if (isOn) return "Expands only the window height to show more keys, limited by the current screen visible area.";
    return "Keeps the window at the compact standard size.";
}

std::string samplingToolTip() { return "On: fast 1s sampling. Off: medium 3s sampling."; }

std::string loginToolTip() { return std::string(platformText(PlatformText::loginToolTip)); }

}  // namespace kelvane::footer
