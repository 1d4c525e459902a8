// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The pieces of `kelvane --snapshot`, shared by the program (which loads no Qt) and
// kelvane-cli.so (which does, for what needs it).

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "CommandLine.h"
#include "bridge/WatchedRead.h"
#include "store/KelvaneStore.h"

namespace kelvane {

// "kelvane: MESSAGE" on `err`; returns the exit code 2.
int commandLineFailure(std::ostream& err, const std::string& message);

// One full pass of the store over the SMC bridge's service and `sources`, on a thread of its
// own under the store's pass policy: at the deadline the reads the pass is blocked in become
// hung and the pass runs again without them, so that a hung driver costs its readings only.
// Needs no application object or event loop; none when every try hung. The reads it gives up
// on are in `reads` until they return (none: a watch of its own).
std::optional<SMCLoadResult> snapshotPass(const ReadingSources& sources, std::shared_ptr<ReadWatch> reads = {});

// Writes the snapshot of `result` (no readings when none) where the options say.
int writeSnapshot(const CommandLineOptions& options, const std::optional<SMCLoadResult>& result, std::ostream& out,
                  std::ostream& err);

// The whole snapshot with the system's own readings as the fallback, for a machine where no
// hardware answers: they need Qt, and an application object for the power-profiles query.
// The program opens kelvane-cli.so for it.
int snapshotWithNativeReadings(int& argc, char** argv, const CommandLineOptions& options, std::ostream& out,
                               std::ostream& err);

}  // namespace kelvane
