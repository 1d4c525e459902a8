// SPDX-License-Identifier: GPL-3.0-or-later
// kelvane-tray.so: the tray application, opened by `kelvane` when no command-line mode is asked.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "DataSources.h"
#include "TrayApplication.h"

KELVANE_MODULE_EXPORT int kelvane_tray_main(int* argc, char** argv, const char* smcDump) {
    std::optional<std::string> dump;
    if (smcDump != nullptr) {
        dump = smcDump;
    }
    kelvane::DataSources sources;
    try {
        sources = kelvane::selectDataSources(dump);
    } catch (const std::exception& e) {
        // Not std::cerr: <iostream> would build the C++ locale in every tray at start.
        std::fprintf(stderr, "kelvane: %s\n", e.what());
        return 2;
    }
    // A replayed machine must never rewrite the user's saved pins or hidden keys.
    return kelvane::runTrayApplication(*argc, argv, std::move(sources), dump.has_value());
}
