#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bridge/Registry.h"
#include "bridge/SMCService.h"

namespace kelvane {

struct LinuxSourceOptions {
    // sensors.conf to load; nullopt: the system's (/etc/sensors3.conf and sensors.d).
    std::optional<std::string> sensorsConfig;
    // Where power_supply and the applesmc device are looked for. libsensors
    // always reads /sys; tests redirect it with umockdev.
    std::string sysfsRoot = "/sys";

    // KELVANE_SENSORS_CONFIG names another sensors.conf.
    static LinuxSourceOptions fromEnvironment();
};

struct LinuxSources {
    std::shared_ptr<SMCService> service;
    std::shared_ptr<Registry> registry;  // null: no fans to publish
    std::string description;
};

// This machine's best source: the applesmc driver's full key table when this
// process may select keys; otherwise the hwmon SMC when there is anything to
// publish; otherwise no SMC (open() answers 56). Only one set of Linux sources
// can be alive at a time (libsensors is process-wide): release the previous
// one first.
LinuxSources selectLinuxSources(const LinuxSourceOptions& options = LinuxSourceOptions::fromEnvironment());

}  // namespace kelvane
