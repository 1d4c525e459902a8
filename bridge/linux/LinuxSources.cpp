// SPDX-License-Identifier: GPL-3.0-or-later
#include "LinuxSources.h"

#include <cstdlib>
#include <fmt/format.h>
#include <stdexcept>

#include "AppleSMC.h"
#include "HwmonSource.h"

namespace kelvane {

LinuxSourceOptions LinuxSourceOptions::fromEnvironment() {
    LinuxSourceOptions options;
    if (const char* config = std::getenv("KELVANE_SENSORS_CONFIG"); config && *config) options.sensorsConfig = config;
    return options;
}

LinuxSources selectLinuxSources(const LinuxSourceOptions& options) {
    LinuxSources out;
    out.service = std::make_shared<NoSMCService>();
    out.description = "no SMC";
    if (const auto device = findAppleSMCDevice(options.sysfsRoot); device && appleSMCKeysSelectable(*device)) {
        auto service = std::make_shared<AppleSMCService>(std::make_unique<SysfsAppleSMCKeyAccess>(*device));
        if (service->load()) {
            out.description = fmt::format("applesmc key table, {} keys", service->keyCount());
            out.service = std::move(service);
        }
    }
    const bool keyTable = !std::dynamic_pointer_cast<NoSMCService>(out.service);
    HwmonSource::Options hwmonOptions;
    hwmonOptions.sensorsConfig = options.sensorsConfig;
    hwmonOptions.powerSupplyRoot = options.sysfsRoot + "/class/power_supply";
    hwmonOptions.withApplesmc = !keyTable;
    hwmonOptions.listen = options.listen;
    auto hwmon = std::make_shared<HwmonSource>(std::move(hwmonOptions));
    // Kept even with no chip now: one may come.
    out.description += fmt::format("; hwmon and power_supply, {} readings", hwmon->inputCount());
    out.sources.push_back(std::move(hwmon));
    return out;
}

}  // namespace kelvane
