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

struct DataSources {
    std::shared_ptr<SMCService> service;
    std::shared_ptr<Registry> registry;                          // may be null: no registry
    std::vector<std::shared_ptr<ReadingSource>> readingSources;  // none for a replayed dump
    std::string description;                                     // e.g. "replayed dump FILE", "hwmon", "none"
};

// Picks the SMC service and registry at start: a dump file when given, else
// this machine's best source. Throws std::runtime_error with a clear message
// (naming file and line) for a broken dump.
DataSources selectDataSources(const std::optional<std::string>& dumpFile);
// The same without the system's own readings (which need Qt): the SMC, hwmon and batteries.
DataSources selectHardwareSources(const std::optional<std::string>& dumpFile, bool onePass = false);
// Makes their SMC service and registry the bridge's (the one process-wide connection);
// the reading sources go to the store or the snapshot as a value.
void installSMC(const DataSources& sources);

}  // namespace kelvane
