#include "SensorsSession.h"

#include <sensors/error.h>
#include <sensors/sensors.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "SysfsFile.h"
#include "bridge/WatchedRead.h"

namespace kelvane {

namespace {

std::atomic<bool> sessionAlive{false};

// The chip directories this thread's pass has opened, by chip. A chip's opens at its third
// file: opening it walks the whole path once, as a read by the path does, so it pays only
// for more files than a pass of a few pinned keys reads of one chip.
struct PassDirectories {
    struct Chip {
        int byPath = 0;  // files of the chip read by their paths
        std::unique_ptr<SysfsDirectory> directory;
    };
    const SensorsSession* session = nullptr;
    std::vector<Chip> chips;
};
thread_local PassDirectories passDirectories;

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
    // Resolved at once; whether the link leads anywhere is asked only when it cannot be.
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

// The number in the feature's name: 1 for temp1, 0 for in0. libsensors'
// own feature numbers start from 0 for every kind.
int channelNumber(const std::string& feature) {
    const auto digits = feature.find_first_of("0123456789");
    if (digits == std::string::npos) return -1;
    int n = 0;
    for (auto i = digits; i < feature.size() && std::isdigit(static_cast<unsigned char>(feature[i])) && n < 100000; ++i)
        n = n * 10 + (feature[i] - '0');
    return n;
}

// sysfs units per unit of `sensors -u`, as libsensors divides them.
double scaleOf(HwmonKind kind) {
    switch (kind) {
        case HwmonKind::temperature:
        case HwmonKind::voltage:
        case HwmonKind::current: return 1000;
        case HwmonKind::power: return 1e6;
        case HwmonKind::fan: return 1;
    }
    return 1;
}

// The chip patterns and features of every compute and label line in a sensors.conf
// text. Only which features a line may touch is wanted, so a pattern is kept by its
// prefix alone: a wrong guess costs a second read, never a wrong value.
struct ConfigLines {
    std::set<std::pair<std::string, std::string>> computes;
    std::set<std::pair<std::string, std::string>> labels;
};

// The whole file; none when it cannot be opened. Not a C++ stream: that would build the C++
// locale, which nothing else in the tray needs.
std::optional<std::string> wholeFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    return text;
}

// `detected`: the prefixes of the chips libsensors found, sorted; lines for other chips are
// of no use and are left out.
void collectLines(std::string_view text, const std::vector<std::string>& detected, ConfigLines& out) {
    const auto wanted = [&detected](const std::string& prefix) {
        return prefix == "*" || std::binary_search(detected.begin(), detected.end(), prefix);
    };
    std::vector<std::string> chips;
    bool anyWanted = false;  // of `chips`
    std::string line;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t lineEnd = std::min(text.find('\n', at), text.size());
        std::string_view part = text.substr(at, lineEnd - at);
        at = lineEnd + 1;
        // A statement may go on after a backslash at the end of a line.
        if (!part.empty() && part.back() == '\\') {
            part.remove_suffix(1);
            line += part;
            line += ' ';
            continue;
        }
        line += part;
        // Only chip, compute and label statements matter: any other first word (or none)
        // needs no words at all. A first word with a quote in it is read the long way.
        {
            std::size_t start = 0;
            while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start]))) ++start;
            std::size_t end = start;
            while (end < line.size() && line[end] != '#' && line[end] != '"' &&
                   !std::isspace(static_cast<unsigned char>(line[end])))
                ++end;
            const std::string_view first(line.data() + start, end - start);
            const bool quote = end < line.size() && line[end] == '"';
            const bool named = first == "compute" || first == "label";
            if (!quote && first != "chip" && (!named || !anyWanted)) {
                line.clear();
                continue;
            }
        }
        std::vector<std::string> words;
        std::string word;
        bool quoted = false, any = false;
        for (char c : line) {
            if (c == '"') {
                quoted = !quoted;
                any = true;
                continue;
            }
            if (!quoted && c == '#') break;
            if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
                if (any) words.push_back(word);
                word.clear();
                any = false;
                continue;
            }
            word += c;
            any = true;
        }
        if (any) words.push_back(word);
        line.clear();
        if (words.empty()) continue;
        if (words[0] == "chip") {
            // Kept by their prefixes alone, and only those that may name a chip found.
            chips.clear();
            for (auto it = words.begin() + 1; it != words.end(); ++it) {
                std::string prefix = it->substr(0, it->find('-'));
                if (prefix.find('*') != std::string::npos) prefix = "*";
                if (wanted(prefix)) chips.push_back(std::move(prefix));
            }
            anyWanted = !chips.empty();
        } else if ((words[0] == "compute" || words[0] == "label") && words.size() > 1) {
            auto& lines = words[0] == "compute" ? out.computes : out.labels;
            for (const auto& prefix : chips) lines.insert({prefix, words[1]});
        }
    }
}

// What sensors_init read: the given file, else the system's file and sensors.d.
ConfigLines configLinesOf(const std::optional<std::string>& configFile, const std::vector<std::string>& detected) {
    ConfigLines out;
    std::vector<std::string> files;
    if (configFile) {
        files.push_back(*configFile);
    } else {
        struct stat status;
        files.push_back(::stat("/etc/sensors3.conf", &status) == 0 ? "/etc/sensors3.conf" : "/etc/sensors.conf");
        for (const auto& name : listSysfsDirectory("/etc/sensors.d")) files.push_back("/etc/sensors.d/" + name);
    }
    for (const auto& file : files) {
        if (const auto text = wholeFile(file)) collectLines(*text, detected, out);
    }
    return out;
}

// A number as libsensors scans it ("%lf"): leading blanks, then a number.
std::optional<double> scannedNumber(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(begin, &end);
    if (end == begin) return std::nullopt;
    return v;
}

std::string withoutLineBreak(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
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
        FilePtr f(std::fopen(configFile->c_str(), "r"));
        if (f) rc = sensors_init(f.get());
    } else {
        rc = sensors_init(nullptr);
    }
    session->configLoaded_ = rc == 0;
    if (rc != 0) {
        // Start without any configuration rather than without sensors.
        sensors_cleanup();
        FilePtr empty(std::fopen("/dev/null", "r"));
        rc = empty ? sensors_init(empty.get()) : -1;
        if (rc != 0) {
            sensors_cleanup();
            sessionAlive = false;
            session->impl_.reset();
            throw std::runtime_error("libsensors could not be initialised");
        }
    }

    std::vector<std::string> detected;
    for (int nr = 0; const sensors_chip_name* name = sensors_get_detected_chips(nullptr, &nr);)
        detected.emplace_back(name->prefix ? name->prefix : "");
    std::sort(detected.begin(), detected.end());
    const ConfigLines config = session->configLoaded_ ? configLinesOf(configFile, detected) : ConfigLines{};
    const auto named = [](const std::set<std::pair<std::string, std::string>>& lines, const std::string& chip,
                          const std::string& feature) {
        return !lines.empty() && (lines.contains({chip, feature}) || lines.contains({"*", feature}));
    };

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
        // Listed once, so that only the label files there are opened.
        const SysfsDirectory directory(chip.path);
        const auto files = directory.names();
        const auto present = [&files](const std::string& file) {
            return !files || std::binary_search(files->begin(), files->end(), file);
        };

        std::size_t featureCount = 0;
        for (int nr = 0; sensors_get_features(name, &nr) != nullptr;) ++featureCount;
        chip.sensors.reserve(featureCount);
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
            // The driver's label file is read once: libsensors' label is the same file, cut
            // as it cuts it, unless the configuration may name the feature.
            const std::string labelFile = sensor.feature + "_label";
            const auto driver =
                present(labelFile) ? readSysfsBytesAt(directory.fd(), chip.path + "/" + labelFile) : std::nullopt;
            if (driver) {
                sensor.driverLabel = *driver;
                if (!sensor.driverLabel.empty() && sensor.driverLabel.back() == '\n') sensor.driverLabel.pop_back();
            }
            if (named(config.labels, chip.name, sensor.feature)) {
                if (char* label = sensors_get_label(name, feature)) {
                    sensor.label = label;
                    std::free(label);
                } else {
                    sensor.label = sensor.feature;
                }
            } else if (driver && !driver->empty()) {
                // Without its last byte (the line break), and up to a zero byte.
                const std::string_view text(driver->data(), driver->size() - 1);
                sensor.label = std::string(text.substr(0, text.find('\0')));
            } else {
                sensor.label = sensor.feature;
            }
            sensor.input = input->number;
            if (types.fault != SENSORS_SUBFEATURE_UNKNOWN) {
                if (const auto* fault = sensors_get_subfeature(name, feature, types.fault)) sensor.fault = fault->number;
            }
            const auto fileOf = [&](const sensors_subfeature* sub) {
                return sub && sub->name ? chip.path + "/" + sub->name : std::string();
            };
            sensor.inputPath = fileOf(input);
            sensor.scale = scaleOf(*kind);
            if (types.fault != SENSORS_SUBFEATURE_UNKNOWN)
                sensor.faultPath = fileOf(sensors_get_subfeature(name, feature, types.fault));
            if (*kind == HwmonKind::fan) {
                if (const auto* m = sensors_get_subfeature(name, feature, SENSORS_SUBFEATURE_FAN_MIN)) {
                    sensor.minimum = m->number;
                    sensor.minimumPath = fileOf(m);
                }
                if (const auto* m = sensors_get_subfeature(name, feature, SENSORS_SUBFEATURE_FAN_MAX)) {
                    sensor.maximum = m->number;
                    sensor.maximumPath = fileOf(m);
                }
            }
            if (*kind == HwmonKind::temperature) {
                // `sensors` prints "sensor = disabled" for these; their value means nothing.
                if (const auto* type = sensors_get_subfeature(name, feature, SENSORS_SUBFEATURE_TEMP_TYPE)) {
                    const auto text = readSysfsBytesAt(directory.fd(), fileOf(type), 64);
                    const auto v = text ? scannedNumber(*text) : std::nullopt;
                    sensor.disabled = v && *v == 0;
                }
            }
            sensor.computed = named(config.computes, chip.name, sensor.feature);
            chip.sensors.push_back(std::move(sensor));
        }
        if (!chip.sensors.empty()) entries.push_back({std::move(chip), name});
    }

    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.chip.name, a.chip.devicePath, a.chip.fullName) <
               std::tie(b.chip.name, b.chip.devicePath, b.chip.fullName);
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

std::optional<double> SensorsSession::value(std::size_t chip, std::size_t sensor, HwmonValue which) const {
    if (chip >= chips_.size() || sensor >= chips_[chip].sensors.size()) return std::nullopt;
    const auto& s = chips_[chip].sensors[sensor];
    const int subfeature = which == HwmonValue::input     ? s.input
                           : which == HwmonValue::minimum ? s.minimum
                                                          : s.maximum;
    if (subfeature < 0) return std::nullopt;
    const auto* handle = impl_->handles[chip];
    // libsensors reads the file itself, one call at a time under the lock.
    const WatchedRead watch("libsensors");
    if (!watch.allowed()) return std::nullopt;
    std::lock_guard lock(mutex_);
    double v = 0;
    if (which == HwmonValue::input && s.fault >= 0 && sensors_get_value(handle, s.fault, &v) == 0 && v != 0)
        return std::nullopt;
    if (sensors_get_value(handle, subfeature, &v) != 0 || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<HwmonSample> SensorsSession::sample(std::size_t chip, std::size_t sensor, HwmonValue which) const {
    if (chip >= chips_.size() || sensor >= chips_[chip].sensors.size()) return std::nullopt;
    const auto& s = chips_[chip].sensors[sensor];
    const std::string& path = which == HwmonValue::input     ? s.inputPath
                              : which == HwmonValue::minimum ? s.minimumPath
                                                             : s.maximumPath;
    if (path.empty()) return std::nullopt;
    const int directory = passDirectory(chip);
    if (which == HwmonValue::input && !s.faultPath.empty()) {
        const auto fault = readSysfsBytesAt(directory, s.faultPath, 64);
        const auto flag = fault ? scannedNumber(*fault) : std::nullopt;
        if (flag && *flag != 0) return std::nullopt;
    }
    auto text = readSysfsBytesAt(directory, path, 64);
    if (!text) return std::nullopt;
    HwmonSample out;
    out.raw = withoutLineBreak(std::move(*text));
    if (s.computed) {
        // The compute line needs libsensors; it reads the file once more.
        const int subfeature = which == HwmonValue::input ? s.input : which == HwmonValue::minimum ? s.minimum : s.maximum;
        double v = 0;
        const WatchedRead watch("libsensors");
        if (!watch.allowed()) return std::nullopt;
        std::lock_guard lock(mutex_);
        if (sensors_get_value(impl_->handles[chip], subfeature, &v) != 0 || !std::isfinite(v)) return std::nullopt;
        out.value = v;
        return out;
    }
    const auto v = scannedNumber(out.raw);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    out.value = *v / s.scale;
    return out;
}

SensorsSession::Pass::Pass(const SensorsSession* session) {
    if (session == nullptr || passDirectories.session != nullptr) return;
    owner_ = true;
    passDirectories.session = session;
    passDirectories.chips.resize(session->chips_.size());
}

SensorsSession::Pass::~Pass() {
    if (!owner_) return;
    passDirectories.session = nullptr;
    passDirectories.chips.clear();
}

int SensorsSession::passDirectory(std::size_t chip) const {
    if (passDirectories.session != this || chip >= passDirectories.chips.size()) return -1;
    auto& state = passDirectories.chips[chip];
    if (state.byPath < 2) {
        ++state.byPath;
        return -1;
    }
    if (!state.directory) state.directory = std::make_unique<SysfsDirectory>(chips_[chip].path);
    return state.directory->fd();
}

}  // namespace kelvane
