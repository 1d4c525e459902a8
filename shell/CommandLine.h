// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/Registry.h"
#include "store/SnapshotFormats.h"

namespace kelvane {

struct CommandLineOptions {
    enum class Mode { tray, snapshot, dumpSMC, help, version };
    Mode mode = Mode::tray;
    std::optional<std::string> smcDump;            // --smc-dump FILE
    SnapshotFormat format = SnapshotFormat::text;  // --format, with --snapshot
    std::optional<std::string> output;             // --output FILE, with --snapshot
};

struct ParsedCommandLine {
    std::optional<CommandLineOptions> options;  // none: `error` says why
    std::string error;
};

// The arguments after the program name.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

std::string commandLineHelp();
std::string commandLineVersion();

// Runs a mode that needs no display (everything but the tray) and returns the
// exit code: 0, or 2 after a message on `err`. Preferences stay in memory. With
// `endsProcess` (the program itself), what the mode read is left for the exit to free.
int runCommandLine(int& argc, char** argv, const CommandLineOptions& options, std::ostream& out, std::ostream& err,
                   bool endsProcess = false);

// This machine's SMC (as SMCBridge is connected) and `registry` (may be null) as
// `--dump-smc` writes them. When the dump would not read back as the same
// machine (no SMC and no registry entry, say), `error` says why and `text` is empty.
struct WrittenDump {
    std::string text;
    std::string error;
};
WrittenDump dumpOfThisMachine(Registry* registry, std::string_view comment);

// The whole program: parse, then the command line or the tray application.
int kelvaneMain(int& argc, char** argv);

}  // namespace kelvane
