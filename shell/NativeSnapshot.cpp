// SPDX-License-Identifier: GPL-3.0-or-later
// What the command line needs Qt for: the system's own readings.
#include <QCoreApplication>

#include <exception>
#include <optional>

#include "DataSources.h"
#include "SnapshotRun.h"

namespace kelvane {

int snapshotWithNativeReadings(int& argc, char** argv, const CommandLineOptions& options, std::ostream& out,
                               std::ostream& err) {
    // The power-profiles query speaks D-Bus, which needs an application object. One pass and
    // out: the plain Unix event loop does, and skips setting up GLib's main context.
    std::optional<QCoreApplication> app;
    if (QCoreApplication::instance() == nullptr) {
        qputenv("QT_NO_GLIB", "1");
        app.emplace(argc, argv);
    }
    DataSources sources;
    try {
        sources = selectDataSources(options.smcDump);
    } catch (const std::exception& e) {
        return commandLineFailure(err, e.what());
    }
    installSMC(sources);
    return writeSnapshot(options, snapshotPass(ReadingSources{sources.readingSources}), out, err);
}

}  // namespace kelvane
