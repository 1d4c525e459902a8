// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// The name a chip's readings are keyed by: the name `sensors` prints, except
// that a chip on the hid bus, whose last number counts HID devices as they
// come, takes its USB port path instead ("corsaircpro-hid-3-1" plugged into
// port 1-3 is "corsaircpro-hid-1-3"), so that plugging it in again keeps it.
// `devicePath` is the resolved device directory.
std::string hwmonKeyChipName(std::string_view sensorsName, bool hidBus, std::string_view devicePath);

// "nct6798-isa-0290" -> "nct6798"
std::string_view hwmonChipPrefix(std::string_view chipName);

}  // namespace kelvane
