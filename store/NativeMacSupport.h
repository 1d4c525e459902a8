// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/ReadingSource.h"
#include "bridge/WatchedRead.h"
#include "catalogue/SMCReading.h"

namespace kelvane {

// Readings from the operating system, shown when no SMC answers.
namespace NativeMacSupport {

enum class ThermalState { nominal, fair, serious, critical, unknown };

// What the operating system told us; readings(facts) turns it into readings.
struct NativeFacts {
    std::optional<std::string> processorName;
    std::string architecture;
    long activeProcessorCount = 0;
    std::uint64_t physicalMemory = 0;  // bytes
    ThermalState thermalState = ThermalState::unknown;
    std::optional<bool> lowPowerMode;  // none: nothing on this system answers
};

// Where the facts are read from. Tests point the roots at recorded trees.
struct NativeSources {
    QString procRoot = QStringLiteral("/proc");
    QString sysRoot = QStringLiteral("/sys");
    // The power-profiles-daemon active profile; empty: ask the system bus.
    std::function<std::optional<std::string>()> activePowerProfile;
    // Empty: this process's CPU affinity, the machine name and memory of this system.
    std::function<long()> activeProcessorCount;
    std::function<std::string()> architecture;
    // The pass runner's watch over reads that may block (a thermal zone of a hung driver);
    // none: files are read unwatched.
    ReadWatch* reads = nullptr;
};

// The platform's value of a sysctl-style name: "machdep.cpu.brand_string"
// (processor brand) and "hw.model" (machine model); none when unknown or empty.
std::optional<std::string> sysctlString(std::string_view name, const NativeSources& sources = {});

NativeFacts currentFacts(const NativeSources& sources = {});
std::vector<SMCReading> readings(const NativeFacts& facts);
std::vector<SMCReading> readings();

std::string_view thermalStateText(ThermalState state);

// Thermal state from thermal zones: the highest trip point reached.
struct ThermalZone {
    std::optional<long long> temperature;  // millidegrees
    struct Trip {
        std::string type;  // "passive", "active", "hot", "critical"
        long long temperature = 0;
    };
    std::vector<Trip> trips;
};
ThermalState thermalStateFromZones(const std::vector<ThermalZone>& zones);

// Low-power mode from the daemon's profile, else the firmware's platform profile; none when
// neither is there (no row then: "Disabled" would be a guess).
std::optional<bool> lowPowerModeFrom(const std::optional<std::string>& activePowerProfile,
                                     const std::optional<std::string>& platformProfile);

}  // namespace NativeMacSupport

// The operating system's own readings as a reading source: the fallback for a
// machine whose hardware does not answer.
class NativeReadingSource : public ReadingSource {
public:
    explicit NativeReadingSource(NativeMacSupport::NativeSources sources = {}) : sources_(std::move(sources)) {}
    SourcePass read(const std::set<std::string>* keys = nullptr) override;
    SourcePass readWatched(const std::set<std::string>* keys, ReadWatch& reads) override;
    bool isFallback() const override { return true; }

private:
    const NativeMacSupport::NativeSources sources_;
};

// The name of the platform this build runs on ("Linux", "macOS").
std::string_view platformName();

}  // namespace kelvane
