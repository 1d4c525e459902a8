// SPDX-License-Identifier: GPL-3.0-or-later
#include "NativeMacSupport.h"
#include "NativeMacSupportLinux.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sched.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <array>
#include <charconv>

#include "KelvaneModules.h"
#include "StoreText.h"
#include "bridge/WatchedRead.h"

namespace kelvane {

namespace NativeMacSupport {

namespace {

// Gathers the facts on Linux from procfs, sysfs, system calls and a separately loaded
// power-profile query. currentFacts() runs the lookups one after another, and their file contents
// come through readFile(), which asks the pass's watch first when there is one. A failed lookup
// gives none, an empty text or 0 instead of an error, so one missing file does not cost the other
// facts. The paths hang off the roots in NativeSources, and its function members, when set,
// replace the system calls and the profile query.
std::optional<QByteArray> readFileUnwatched(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

std::optional<QByteArray> readFile(const QString& path, const NativeSources& sources) {
    if (sources.reads == nullptr) {
        return readFileUnwatched(path);
    }
    // A thermal zone of a hung driver blocks in open or read.
    const WatchedRead watch(*sources.reads, path.toStdString());
    // A refused read looks to callers just like a file that cannot be opened. The watch object
    // stays in scope until the read below has returned.
    if (!watch.allowed()) {
        return std::nullopt;
    }
    return readFileUnwatched(path);
}

// Text up to the first zero byte, invalid UTF-8 replaced, trimmed; none when empty.
std::optional<std::string> cleanText(const QByteArray& bytes) {
    // Device-tree strings end in a zero byte, which would otherwise become part of the text.
    const qsizetype zero = bytes.indexOf('\0');
    const QByteArray head = zero >= 0 ? bytes.left(zero) : bytes;
    std::string text = storetext::trimmed(QString::fromUtf8(head).toStdString());
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

// Takes the first "model name" line, since cpuinfo repeats it for each processor. The split is at
// the first colon, so later colons stay in the name. If that line has no text the result is none
// and later lines are not tried.
std::optional<std::string> processorBrand(const NativeSources& sources) {
    const auto cpuinfo = readFile(sources.procRoot + QStringLiteral("/cpuinfo"), sources);
    if (!cpuinfo) {
        return std::nullopt;
    }
    for (const QByteArray& line : cpuinfo->split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed() != "model name") {
            continue;
        }
        return cleanText(line.mid(colon + 1));
    }
    return std::nullopt;
}

std::optional<std::string> machineModel(const NativeSources& sources) {
    for (const char* relative : {"/firmware/devicetree/base/model", "/class/dmi/id/product_name"}) {
        if (const auto bytes = readFile(sources.sysRoot + QLatin1String(relative), sources)) {
            // A file that exists but holds no text does not end the search; the next path is
            // tried.
            if (auto text = cleanText(*bytes)) {
                return text;
            }
        }
    }
    return std::nullopt;
}

std::optional<long long> parseInteger(const QByteArray& bytes) {
    const QByteArray text = bytes.trimmed();
    long long value = 0;
    const auto [end, error] = std::from_chars(text.constData(), text.constData() + text.size(), value);
    // The whole text must be one number: "45000\n" gives 45000 after trimming, while "45 C", an
    // empty file or a number too large for long long gives none.
    if (error != std::errc() || end != text.constData() + text.size() || text.isEmpty()) {
        return std::nullopt;
    }
    return value;
}

// Counts the processors the calling thread may run on, not those installed: on a machine with 16,
// a thread bound to 4 gives 4. The kernel answers EINVAL when the mask is smaller than its own, so
// the size doubles from 1024 up to 1048576 bits. Any other error ends the search with 0, which
// yields no row.
long affinityProcessorCount() {
    for (int size = 1024; size <= 1 << 20; size *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(size));
        if (set == nullptr) {
            return 0;
        }
        const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<std::size_t>(size));
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            const long count = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            return count;
        }
        CPU_FREE(set);
        if (errno != EINVAL) {
            return 0;
        }
    }
    return 0;
}

std::string unameMachine() {
    utsname name{};
    if (uname(&name) != 0) {
        return {};
    }
    return name.machine;
}

// "MemTotal: 16384000 kB" gives 16384000 * 1024 = 16777216000 bytes; without the "kB" suffix the
// number is taken as bytes. Once meminfo could be read its answer is final: a missing or malformed
// line gives 0 and the system call is not tried.
std::uint64_t physicalMemory(const NativeSources& sources) {
    if (const auto meminfo = readFile(sources.procRoot + QStringLiteral("/meminfo"), sources)) {
        for (const QByteArray& line : meminfo->split('\n')) {
            if (!line.startsWith("MemTotal:")) {
                continue;
            }
            QByteArray number = line.mid(9).trimmed();
            const bool kilobytes = number.endsWith("kB");
            if (kilobytes) {
                number.chop(2);
            }
            const auto value = parseInteger(number);
            if (value && *value > 0) {
                return static_cast<std::uint64_t>(*value) * (kilobytes ? 1024u : 1u);
            }
            return 0;
        }
        return 0;
    }
    // Only this system's own /proc falls back to the system call.
    if (sources.procRoot == QLatin1String("/proc")) {
        struct sysinfo info {};
        if (sysinfo(&info) == 0) {
            // totalram counts units of mem_unit bytes, not bytes. It is widened first so that the
            // product is computed in 64 bits.
            return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
        }
    }
    return 0;
}

// A zone whose temperature cannot be read is still returned, with none as its temperature;
// thermalStateFromZones() skips it.
std::vector<ThermalZone> thermalZones(const NativeSources& sources) {
    std::vector<ThermalZone> zones;
    const QDir dir(sources.sysRoot + QStringLiteral("/class/thermal"));
    const QStringList names =
        dir.entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString base = dir.filePath(name) + QLatin1Char('/');
        ThermalZone zone;
        if (const auto temp = readFile(base + QStringLiteral("temp"), sources)) {
            zone.temperature = parseInteger(*temp);
        }
        const QStringList tripTypes =
            QDir(base).entryList({QStringLiteral("trip_point_*_type")}, QDir::Files, QDir::Name);
        for (const QString& typeFile : tripTypes) {
            // Cutting off "type" gives the prefix shared by both files of a trip:
            // "trip_point_0_type" leads to "trip_point_0_temp".
            const QString prefix = typeFile.left(typeFile.size() - 4);  // "trip_point_N_"
            const auto type = readFile(base + typeFile, sources);
            const auto temp = readFile(base + prefix + QStringLiteral("temp"), sources);
            const auto value = temp ? parseInteger(*temp) : std::nullopt;
            // Half a trip is dropped whole, because without its type or its limit it cannot be
            // judged.
            if (!type || !value) {
                continue;
            }
            // sysfs ends the type with a newline, which would break the exact comparison with
            // "critical", "hot" and "passive".
            zone.trips.push_back({type->trimmed().toStdString(), *value});
        }
        zones.push_back(std::move(zone));
    }
    return zones;
}

}  // namespace

std::optional<std::string> powerProfilesActiveProfile() {
    // QtDBus needs an application object; without one there is no daemon to ask.
    if (QCoreApplication::instance() == nullptr) {
        return std::nullopt;
    }
    // The query lives in a module of its own, so that a snapshot loads QtDBus only here.
    using Query = bool (*)(std::string*);
    // Initialised once per process, on the first call that gets this far. A failed load is
    // remembered as null too, so later calls do not try the module again.
    static const Query query = [] {
        std::string error;
        return reinterpret_cast<Query>(
            kelvaneModuleSymbol(openKelvaneModule("kelvane-power-profiles.so", error), "kelvane_active_power_profile"));
    }();
    std::string profile;
    if (query == nullptr || !query(&profile)) {
        return std::nullopt;
    }
    return profile;
}

std::optional<std::string> sysctlString(std::string_view name, const NativeSources& sources) {
    if (name == "machdep.cpu.brand_string") {
        return processorBrand(sources);
    }
    if (name == "hw.model") {
        return machineModel(sources);
    }
    return std::nullopt;
}

NativeFacts currentFacts(const NativeSources& sources) {
    NativeFacts facts;
    facts.processorName = sysctlString("machdep.cpu.brand_string", sources);
    // Systems whose cpuinfo has no "model name" line show the machine model in place of the
    // processor.
    if (!facts.processorName) {
        facts.processorName = sysctlString("hw.model", sources);
    }
    facts.architecture = sources.architecture ? sources.architecture() : unameMachine();
    facts.activeProcessorCount =
        sources.activeProcessorCount ? sources.activeProcessorCount() : affinityProcessorCount();
    facts.physicalMemory = physicalMemory(sources);
    facts.thermalState = thermalStateFromZones(thermalZones(sources));
    const auto profile = sources.activePowerProfile ? sources.activePowerProfile() : powerProfilesActiveProfile();
    std::optional<std::string> platformProfile;
    // Read even when the daemon gave a profile; lowPowerModeFrom() decides which one counts and
    // trims the newline.
    if (const auto bytes = readFile(sources.sysRoot + QStringLiteral("/firmware/acpi/platform_profile"), sources)) {
        platformProfile = bytes->toStdString();
    }
    facts.lowPowerMode = lowPowerModeFrom(profile, platformProfile);
    return facts;
}

}  // namespace NativeMacSupport
}  // namespace kelvane
