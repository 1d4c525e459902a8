#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bridge/Registry.h"
#include "bridge/SMCService.h"

namespace kelvane {

struct DataSources {
    std::shared_ptr<SMCService> service;
    std::shared_ptr<Registry> registry;  // may be null: no registry
    std::string description;             // e.g. "replayed dump FILE", "hwmon", "none"
};

// Picks the SMC service and registry at start: a dump file when given, else
// this machine's best source. Throws std::runtime_error with a clear message
// (naming file and line) for a broken dump.
DataSources selectDataSources(const std::optional<std::string>& dumpFile);

}  // namespace kelvane
