#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "store/SnapshotFormats.h"

namespace kelvane {

struct CommandLineOptions {
    enum class Mode { tray, snapshot, dumpSMC, help, version };
    Mode mode = Mode::tray;
    std::optional<std::string> smcDump;  // --smc-dump FILE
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
// exit code: 0, or 2 after a message on `err`. Preferences stay in memory.
int runCommandLine(int& argc, char** argv, const CommandLineOptions& options, std::ostream& out, std::ostream& err);

// The whole program: parse, then the command line or the tray application.
int kelvaneMain(int& argc, char** argv);

}  // namespace kelvane
