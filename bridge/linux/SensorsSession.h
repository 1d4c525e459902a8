#pragma once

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
    int number = 0;           // channel number: 1 for temp1, 0 for in0
    std::string feature;      // "temp1"
    std::string label;        // as libsensors gives it: the sensors.conf label, else the driver's, else the feature
    std::string driverLabel;  // the driver's own label file, empty when it has none
    int input = -1;           // libsensors subfeature number of the live value
    int fault = -1;           // subfeature number of the fault flag, -1 when none
    int minimum = -1;         // fans: subfeature numbers of the limits, -1 when none
    int maximum = -1;
    // The files behind them, read directly; empty when there is none.
    std::string inputPath;
    std::string faultPath;
    std::string minimumPath;
    std::string maximumPath;
    double scale = 1;       // sysfs units per `sensors -u` unit: 1000 for millidegrees
    bool computed = false;  // a sensors.conf compute line may apply: libsensors gives the value
    bool disabled = false;  // the driver marks the input off (tempN_type 0)
};

// One value as sysfs gave it and as `sensors -u` shows it.
struct HwmonSample {
    double value = 0;
    std::string raw;  // the file's text without its line break
};

enum class HwmonValue { input, minimum, maximum };

struct HwmonChip {
    std::string name;        // "coretemp"
    std::string fullName;    // libsensors' name with bus and address: "coretemp-isa-0000"
    std::string devicePath;  // where the device link points, resolved; empty for virtual chips
    std::string path;        // the directory libsensors reads
    std::vector<HwmonSensor> sensors;
};

// libsensors loaded once with a sensors.conf, so that the user's labels,
// computes and ignores apply. libsensors keeps global state: only one session
// may be alive at a time (opening a second one throws std::logic_error).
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

    // Chips ordered by name and device path, so the order never depends on hwmonN.
    const std::vector<HwmonChip>& chips() const { return chips_; }
    bool configLoaded() const { return configLoaded_; }

    // The live value in the unit of `sensors -u` (°C, V, A, W, RPM), after the
    // config's compute lines; nullopt when the file cannot be read or parsed, or
    // the sensor reports a fault.
    std::optional<double> value(std::size_t chip, std::size_t sensor, HwmonValue which = HwmonValue::input) const;
    // The same with the file's own text, reading each file once (libsensors
    // reads it only for a computed input).
    std::optional<HwmonSample> sample(std::size_t chip, std::size_t sensor, HwmonValue which = HwmonValue::input) const;

    // While one lives, this thread's samples of `session` open a chip's directory once,
    // at the chip's third file, and its files by name in it: each absolute path would be
    // walked from the root again, through the link hwmonN is to the device's own directory.
    // A pass inside another, or of no session, changes nothing.
    class Pass {
    public:
        explicit Pass(const SensorsSession* session);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        bool owner_ = false;
    };

private:
    int passDirectory(std::size_t chip) const;

    struct Impl;
    SensorsSession();
    std::unique_ptr<Impl> impl_;
    std::vector<HwmonChip> chips_;
    bool configLoaded_ = false;
    mutable std::mutex mutex_;
};

}  // namespace kelvane
