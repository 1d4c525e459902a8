// SPDX-License-Identifier: GPL-3.0-or-later
// The data sources with the system's own readings last, which need Qt: the tray's, and a
// snapshot's where no hardware answers.
#include "DataSources.h"
#include "store/NativeMacSupport.h"

namespace kelvane {

DataSources selectDataSources(const std::optional<std::string>& dumpFile) {
    DataSources sources = selectHardwareSources(dumpFile);
    // The system's own readings come last: they serve only when no hardware answers.
    if (!dumpFile) sources.readingSources.push_back(std::make_shared<NativeReadingSource>());
    return sources;
}

}  // namespace kelvane
