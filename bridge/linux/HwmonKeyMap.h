// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "SensorsSession.h"

namespace kelvane {

// Which key each hwmon sensor's reading has. The whole map is the table in
// HwmonKeyMap.cpp; everything else only asks it.

enum class HwmonChipClass {
    applesmc,
    cpu,
    cpuPackage,
    gpu,
    nvme,
    sata,
    dimm,
    pch,
    wifi,
    thermalZone,
    powerSupply,
    board
};

// By the chip's name, and its device path for power supplies.
HwmonChipClass classifyHwmonChip(std::string_view name, std::string_view devicePath);

struct HwmonKeyRequest {
    HwmonChipClass chipClass = HwmonChipClass::board;
    int ordinal = 0;  // position among the chips of the same class, in chip order
    HwmonKind kind = HwmonKind::temperature;
    int number = 0;           // channel number
    std::string label;        // libsensors' label (sensors.conf wins)
    std::string driverLabel;  // the driver's own label, may be empty
};

// A list of keys shared by every sensor that may take them: a few hundred generic keys
// are made once, not for each sensor.
class HwmonKeyList {
public:
    HwmonKeyList() = default;
    explicit HwmonKeyList(std::shared_ptr<const std::vector<std::string>> keys) : keys_(std::move(keys)) {}
    std::vector<std::string>::const_iterator begin() const { return keys_ ? keys_->begin() : none().begin(); }
    std::vector<std::string>::const_iterator end() const { return keys_ ? keys_->end() : none().end(); }
    bool empty() const { return !keys_ || keys_->empty(); }
    std::size_t size() const { return keys_ ? keys_->size() : 0; }
    // The same for every copy of one list.
    const void* identity() const { return keys_.get(); }

private:
    static const std::vector<std::string>& none();
    std::shared_ptr<const std::vector<std::string>> keys_;
};

// The fallback lists of one key assignment. A list depends on the class, the kind and, for
// GPUs and NVMe drives only, the chip's ordinal: one per set of those, and the generic list
// itself where the class adds nothing. Chips sharing a list lose nothing: its keys only ever
// become taken.
class HwmonKeyLists {
public:
    HwmonKeyList fallbackFor(const HwmonKeyRequest& request);

private:
    std::map<std::tuple<HwmonChipClass, HwmonKind, int>, std::shared_ptr<const std::vector<std::string>>> lists_;
};

struct HwmonKeyChoice {
    std::vector<std::string> preferred;  // best first
    HwmonKeyList fallback;               // only when every preferred key is taken
    std::string type;                    // empty when the sensor has no key here
};

// The candidate keys of one sensor; empty when the sensor is not published as
// a key here (fans of other chips are numbered FAN0, FAN1, … by the hwmon source). The
// fallback comes from `lists`, shared by the choices of one assignment.
HwmonKeyChoice hwmonKeyChoice(const HwmonKeyRequest& request, HwmonKeyLists& lists);

// Gives each choice at most one key, never a key twice and never one of
// `taken`: first every preferred key in order, then the fallbacks, so a
// fallback never takes a key that a later sensor names as its own.
std::vector<std::optional<std::string>> assignHwmonKeys(const std::vector<HwmonKeyChoice>& choices,
                                                        std::set<std::string> taken);

// Lower case without blanks, tabs, '_' and '-': "CPU Vcore" -> "cpuvcore".
std::string normaliseHwmonLabel(std::string_view label);

}  // namespace kelvane
