// SPDX-License-Identifier: GPL-3.0-or-later
#include "DataSources.h"

#include <stdexcept>

#include "bridge/SMCBridge.h"
#include "bridge/linux/LinuxSources.h"
#include "bridge/linux/NvidiaSource.h"
#include "bridge/linux/UDisks2Source.h"
#include "bridge/replay/Dump.h"

namespace kelvane {

DataSources selectHardwareSources(const std::optional<std::string>& dumpFile, bool onePass) {
    if (dumpFile) {
        const auto loaded = loadDump(*dumpFile);
        if (!loaded) throw std::runtime_error(loaded.error.text());
        return {
            makeReplayedService(*loaded.dump), makeReplayedRegistry(*loaded.dump), {}, "replayed dump " + *dumpFile};
    }
    LinuxSourceOptions options = LinuxSourceOptions::fromEnvironment();
    options.listen = !onePass;
    auto machine = selectLinuxSources(options);
    // GPUs and drives that hwmon does not cover, where their libraries and services are present.
    if (auto nvidia = openNvidiaSource()) {
        machine.description += "; NVIDIA GPUs";
        machine.sources.push_back(std::move(nvidia));
    }
    if (auto drives = openUDisks2Source()) {
        machine.description += "; UDisks2 drives";
        machine.sources.push_back(std::move(drives));
    }
    return {std::move(machine.service), std::move(machine.registry), std::move(machine.sources),
            std::move(machine.description)};
}

void installSMC(const DataSources& sources) {
    SMCBridge::setService(sources.service);
    SMCBridge::setRegistry(sources.registry);
}

}  // namespace kelvane
