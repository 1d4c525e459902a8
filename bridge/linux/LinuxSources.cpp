#include "LinuxSources.h"

#include <cstdlib>
#include <fmt/format.h>
#include <stdexcept>

#include "AppleSMC.h"
#include "HwmonFanRegistry.h"
#include "HwmonSMC.h"
#include "SensorsSession.h"

namespace kelvane {

LinuxSourceOptions LinuxSourceOptions::fromEnvironment() {
    LinuxSourceOptions options;
    if (const char* config = std::getenv("KELVANE_SENSORS_CONFIG"); config && *config) options.sensorsConfig = config;
    return options;
}

LinuxSources selectLinuxSources(const LinuxSourceOptions& options) {
    std::shared_ptr<SensorsSession> session;
    try {
        session = SensorsSession::open(options.sensorsConfig);
    } catch (const std::runtime_error&) {
        // No libsensors: batteries and applesmc still serve.
    }

    std::shared_ptr<HwmonFanRegistry> registry;
    if (session) {
        registry = std::make_shared<HwmonFanRegistry>(session);
        if (!registry->hasFans()) registry.reset();
    }

    if (const auto device = findAppleSMCDevice(options.sysfsRoot); device && appleSMCKeysSelectable(*device)) {
        auto service = std::make_shared<AppleSMCService>(std::make_unique<SysfsAppleSMCKeyAccess>(*device));
        if (service->load())
            return {service, registry, fmt::format("applesmc key table, {} keys", service->keyCount())};
    }

    if (session) {
        auto smc = makeHwmonSMC(session, options.sysfsRoot + "/class/power_supply");
        if (smc->keys().size() > 1 || registry)
            return {smc, registry, fmt::format("hwmon, {} keys", smc->keys().size())};
    }
    return {std::make_shared<NoSMCService>(), nullptr, "none"};
}

}  // namespace kelvane
