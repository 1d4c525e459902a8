// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvane {

enum class HwmonKind { temperature, voltage, current, power, fan };

struct HwmonSensor {
    HwmonKind kind = HwmonKind::temperature;
    int number = 0;               // channel number: 1 for temp1, 0 for in0
    std::string feature;          // "temp1"
    std::string label;            // sensors_get_label: the sensors.conf label, else the driver's, else the feature
    std::string driverLabelFile;  // the driver's own label file, empty when it has none (read only when asked)
    int input = -1;               // libsensors subfeature number of the live value
    std::string inputFile;        // its file in the chip's directory ("temp1_input")
    std::string faultFile;        // the fault flag's file, empty when none
    int minimum = -1;             // fans: subfeature numbers of the limits, -1 when none
    int maximum = -1;
    std::string minimumFile;
    std::string maximumFile;
    bool disabled = false;  // the driver marks the input off (tempN_type 0)
    bool computed = false;  // the configuration may change its value: libsensors gives it
};

struct HwmonChip {
    std::string name;        // "coretemp"
    std::string fullName;    // as `sensors` prints it: "coretemp-isa-0000"
    std::string keyName;     // fullName, with a hid device's USB port path in place of its HID count
    std::string devicePath;  // where the device link points, resolved; empty for virtual chips
    std::string path;        // the directory libsensors reads
    std::vector<HwmonSensor> sensors;
};

// libsensors with a sensors.conf: the library owns the configuration (labels,
// computes, ignores). It keeps global state: only one session may be alive at
// a time (opening a second one throws std::logic_error).
class SensorsSession {
public:
    // configFile: nullopt reads the system's sensors.conf and sensors.d, as
    // `sensors` does. A configuration that does not parse is left out, so the
    // chips still show with their drivers' labels. Throws std::runtime_error
    // when libsensors cannot start at all.
    static std::shared_ptr<SensorsSession> open(const std::optional<std::string>& configFile);
    ~SensorsSession();
    SensorsSession(const SensorsSession&) = delete;
    SensorsSession& operator=(const SensorsSession&) = delete;

    // Chips ordered by key name and device path, so the order never depends on hwmonN.
    const std::vector<HwmonChip>& chips() const { return chips_; }
    bool configLoaded() const { return configLoaded_; }

    // libsensors' value of one subfeature, computes applied, in the unit of `sensors -u`.
    // None when it cannot be read, or when another call into libsensors has not come
    // back within `wait` (a driver hung inside the library).
    std::optional<double> value(std::size_t chip, int subfeature, std::chrono::milliseconds wait) const;

private:
    struct Impl;
    SensorsSession();
    std::unique_ptr<Impl> impl_;
    std::vector<HwmonChip> chips_;
    bool configLoaded_ = false;
    mutable std::timed_mutex mutex_;
};

}  // namespace kelvane
