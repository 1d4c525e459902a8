// SPDX-License-Identifier: GPL-3.0-or-later
#include "SensorsSession.h"

#include <sensors/error.h>
#include <sensors/sensors.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "ComputeScope.h"
#include "HwmonChipName.h"
#include "SysfsFile.h"

namespace kelvane {

namespace {

std::atomic<bool> sessionAlive{false};

// libsensors prints parse errors to stderr by default; a broken config is
// handled by starting without it instead.
void quietParseError(const char*, int) {}
void quietParseErrorWfn(const char*, const char*, int) {}

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

std::optional<HwmonKind> kindOf(sensors_feature_type type) {
    switch (type) {
        case SENSORS_FEATURE_TEMP: return HwmonKind::temperature;
        case SENSORS_FEATURE_IN: return HwmonKind::voltage;
        case SENSORS_FEATURE_CURR: return HwmonKind::current;
        case SENSORS_FEATURE_POWER: return HwmonKind::power;
        case SENSORS_FEATURE_FAN: return HwmonKind::fan;
        default: return std::nullopt;
    }
}

struct InputTypes {
    sensors_subfeature_type primary;
    sensors_subfeature_type secondary;  // SENSORS_SUBFEATURE_UNKNOWN when none
    sensors_subfeature_type fault;
};

InputTypes inputTypes(HwmonKind kind) {
    switch (kind) {
        case HwmonKind::temperature:
            return {SENSORS_SUBFEATURE_TEMP_INPUT, SENSORS_SUBFEATURE_UNKNOWN, SENSORS_SUBFEATURE_TEMP_FAULT};
        case HwmonKind::voltage:
            return {SENSORS_SUBFEATURE_IN_INPUT, SENSORS_SUBFEATURE_UNKNOWN, SENSORS_SUBFEATURE_UNKNOWN};
        case HwmonKind::current:
            return {SENSORS_SUBFEATURE_CURR_INPUT, SENSORS_SUBFEATURE_UNKNOWN, SENSORS_SUBFEATURE_UNKNOWN};
        case HwmonKind::power:
            // Many GPUs publish only the average.
            return {SENSORS_SUBFEATURE_POWER_INPUT, SENSORS_SUBFEATURE_POWER_AVERAGE, SENSORS_SUBFEATURE_UNKNOWN};
        case HwmonKind::fan:
            return {SENSORS_SUBFEATURE_FAN_INPUT, SENSORS_SUBFEATURE_UNKNOWN, SENSORS_SUBFEATURE_FAN_FAULT};
    }
    return {SENSORS_SUBFEATURE_UNKNOWN, SENSORS_SUBFEATURE_UNKNOWN, SENSORS_SUBFEATURE_UNKNOWN};
}

// Where the chip's device lives, resolved; never the hwmonN name, which
// changes between boots.
std::string devicePathOf(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto link = fs::path(path) / "device";
    if (const auto resolved = fs::canonical(link, ec); !ec) return resolved.string();
    if (fs::exists(link, ec)) return {};
    // Old-style drivers (applesmc) are read from the device directory itself;
    // virtual chips sit under their own hwmonN, so take its parent.
    auto resolved = fs::canonical(path, ec);
    if (ec) return {};
    if (resolved.filename().string().starts_with("hwmon")) {
        resolved = resolved.parent_path();
        if (resolved.filename() == "hwmon") resolved = resolved.parent_path();
    }
    return resolved.string();
}

// The number in the feature's name: 1 for temp1, 0 for in0.
int channelNumber(const std::string& feature) {
    const auto digits = feature.find_first_of("0123456789");
    if (digits == std::string::npos) return -1;
    int n = 0;
    for (auto i = digits; i < feature.size() && std::isdigit(static_cast<unsigned char>(feature[i])) && n < 100000; ++i)
        n = n * 10 + (feature[i] - '0');
    return n;
}

}  // namespace

struct SensorsSession::Impl {
    std::vector<const sensors_chip_name*> handles;  // parallel to chips_
};

SensorsSession::SensorsSession() : impl_(std::make_unique<Impl>()) {}

std::shared_ptr<SensorsSession> SensorsSession::open(const std::optional<std::string>& configFile) {
    bool expected = false;
    if (!sessionAlive.compare_exchange_strong(expected, true))
        throw std::logic_error("libsensors is already in use by another session");

    std::shared_ptr<SensorsSession> session(new SensorsSession());
    sensors_parse_error = quietParseError;
    sensors_parse_error_wfn = quietParseErrorWfn;

    int rc = -1;
    if (configFile) {
        // Only a regular file: a FIFO would block the open.
        if (isRegularSysfsFile(-1, *configFile)) {
            FilePtr f(std::fopen(configFile->c_str(), "re"));
            if (f) rc = sensors_init(f.get());
        }
    } else {
        rc = sensors_init(nullptr);
    }
    session->configLoaded_ = rc == 0;
    if (rc != 0) {
        // Start without any configuration rather than without sensors.
        sensors_cleanup();
        FilePtr empty(std::fopen("/dev/null", "re"));
        rc = empty ? sensors_init(empty.get()) : -1;
        if (rc != 0) {
            sensors_cleanup();
            sessionAlive = false;
            session->impl_.reset();
            throw std::runtime_error("libsensors could not be initialised");
        }
    }

    // Which values the configuration's computes may change; the others are the file's number scaled.
    ComputeScope computes;
    if (session->configLoaded_)
        computes =
            ComputeScope::ofFiles(configFile ? std::vector<std::string>{*configFile} : ComputeScope::systemFiles());

    struct Entry {
        HwmonChip chip;
        const sensors_chip_name* handle;
    };
    std::vector<Entry> entries;
    int chipNr = 0;
    while (const sensors_chip_name* name = sensors_get_detected_chips(nullptr, &chipNr)) {
        HwmonChip chip;
        chip.name = name->prefix ? name->prefix : "";
        char full[256] = {};
        if (sensors_snprintf_chip_name(full, sizeof full, name) > 0) chip.fullName = full;
        chip.path = name->path ? name->path : "";
        chip.devicePath = devicePathOf(chip.path);
        chip.keyName = hwmonKeyChipName(chip.fullName, name->bus.type == SENSORS_BUS_TYPE_HID, chip.devicePath);
        const SysfsDirectory directory(chip.path);
        const auto files = directory.entries();
        // Present, and whether it is a regular file; without a listing, taken as both.
        const auto lookUp = [&files](const std::string& file) -> std::pair<bool, bool> {
            if (!files) return {true, true};
            const auto it = std::lower_bound(files->begin(), files->end(), std::pair<std::string, bool>{file, false});
            if (it == files->end() || it->first != file) return {false, false};
            return {true, it->second};
        };
        const auto fileOf = [](const sensors_subfeature* sub) {
            return sub && sub->name ? std::string(sub->name) : std::string();
        };

        int featureNr = 0;
        while (const sensors_feature* feature = sensors_get_features(name, &featureNr)) {
            const auto kind = kindOf(feature->type);
            if (!kind) continue;
            const auto types = inputTypes(*kind);
            const sensors_subfeature* input = sensors_get_subfeature(name, feature, types.primary);
            if (!input && types.secondary != SENSORS_SUBFEATURE_UNKNOWN)
                input = sensors_get_subfeature(name, feature, types.secondary);
            if (!input || !(input->flags & SENSORS_MODE_R)) continue;

            HwmonSensor sensor;
            sensor.kind = *kind;
            sensor.feature = feature->name ? feature->name : "";
            sensor.number = channelNumber(sensor.feature);
            const auto [hasLabelFile, labelRegular] = lookUp(sensor.feature + "_label");
            // libsensors opens the label file itself: anything but a regular file
            // there (a FIFO) would block it.
            const bool labelReadable = !hasLabelFile || labelRegular;
            if (hasLabelFile && labelReadable) sensor.driverLabelFile = chip.path + "/" + sensor.feature + "_label";
            if (labelReadable) {
                // Without a label file, libsensors' answer is the configuration's label or the
                // feature's name whatever it opens: it is pointed where no file is, rather than
                // at the chip's directory, which costs a walk through sysfs for each feature.
                sensors_chip_name unlisted = *name;
                char nowhere[] = "";
                if (!hasLabelFile) unlisted.path = nowhere;
                if (char* label = sensors_get_label(&unlisted, feature)) {
                    sensor.label = label;
                    std::free(label);
                }
            }
            // Shown as `sensors` shows it: the applesmc driver pads its fan names.
            while (!sensor.label.empty() && (sensor.label.back() == ' ' || sensor.label.back() == '\t'))
                sensor.label.pop_back();
            if (sensor.label.empty()) sensor.label = sensor.feature;
            sensor.input = input->number;
            sensor.computed = computes.mayCompute(chip.name, sensor.feature);
            sensor.inputFile = fileOf(input);
            if (types.fault != SENSORS_SUBFEATURE_UNKNOWN)
                sensor.faultFile = fileOf(sensors_get_subfeature(name, feature, types.fault));
            if (*kind == HwmonKind::fan) {
                if (const auto* m = sensors_get_subfeature(name, feature, SENSORS_SUBFEATURE_FAN_MIN)) {
                    sensor.minimum = m->number;
                    sensor.minimumFile = fileOf(m);
                }
                if (const auto* m = sensors_get_subfeature(name, feature, SENSORS_SUBFEATURE_FAN_MAX)) {
                    sensor.maximum = m->number;
                    sensor.maximumFile = fileOf(m);
                }
            }
            if (*kind == HwmonKind::temperature) {
                // `sensors` prints "sensor = disabled" for these; their value means nothing.
                if (const auto* type = sensors_get_subfeature(name, feature, SENSORS_SUBFEATURE_TEMP_TYPE)) {
                    const auto text = readSysfsBytesAt(directory.fd(), chip.path + "/" + fileOf(type), 64);
                    sensor.disabled = text && parseSysfsInteger(*text) == 0;
                }
            }
            chip.sensors.push_back(std::move(sensor));
        }
        if (!chip.sensors.empty()) entries.push_back({std::move(chip), name});
    }

    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.chip.keyName, a.chip.devicePath) < std::tie(b.chip.keyName, b.chip.devicePath);
    });
    for (auto& e : entries) {
        session->chips_.push_back(std::move(e.chip));
        session->impl_->handles.push_back(e.handle);
    }
    return session;
}

SensorsSession::~SensorsSession() {
    if (!impl_) return;
    sensors_cleanup();
    sessionAlive = false;
}

std::optional<double> SensorsSession::value(std::size_t chip, int subfeature, std::chrono::milliseconds wait) const {
    if (chip >= chips_.size() || subfeature < 0) return std::nullopt;
    std::unique_lock lock(mutex_, std::defer_lock);
    // Until a system-clock time, as HwmonSource::current waits (ThreadSanitizer sees that lock).
    if (!lock.try_lock_until(std::chrono::system_clock::now() + wait)) return std::nullopt;
    double v = 0;
    if (sensors_get_value(impl_->handles[chip], subfeature, &v) != 0 || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace kelvane
