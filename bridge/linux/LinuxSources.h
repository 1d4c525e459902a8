// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <vector>

#include "bridge/ReadingSource.h"
#include "bridge/Registry.h"
#include "bridge/SMCService.h"

namespace kelvane {

struct LinuxSourceOptions {
    // sensors.conf to load; nullopt: the system's (/etc/sensors3.conf and sensors.d).
    std::optional<std::string> sensorsConfig;
    // Where power_supply and the applesmc device are looked for. libsensors
    // always reads /sys; tests redirect it with umockdev.
    std::string sysfsRoot = "/sys";
    // Chips that come later are listened for; a single pass (a snapshot) need not.
    bool listen = true;

    // KELVANE_SENSORS_CONFIG names another sensors.conf.
    static LinuxSourceOptions fromEnvironment();
};

struct LinuxSources {
    std::shared_ptr<SMCService> service;
    std::shared_ptr<Registry> registry;  // always null: Linux has no device registry of fans
    std::vector<std::shared_ptr<ReadingSource>> sources;
    std::string description;
};

// This machine's SMC: the applesmc driver's full key table when this process
// may select keys, otherwise none (open() answers 56); beside it, the hwmon
// sensors and power supplies as a reading source (without the applesmc chip
// when its key table serves). Only one set of Linux sources can be alive at a
// time (libsensors is process-wide): release the previous one first.
LinuxSources selectLinuxSources(const LinuxSourceOptions& options = LinuxSourceOptions::fromEnvironment());

}  // namespace kelvane
