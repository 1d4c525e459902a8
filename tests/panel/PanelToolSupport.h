// SPDX-License-Identifier: GPL-3.0-or-later
// What the panel's stand-alone tools (screenshots, the load timer) share: actions that do
// nothing, and the captured machine named on their command line.
#pragma once

#include <cstdio>
#include <optional>

#include "bridge/replay/Dump.h"
#include "panel/PanelView.h"

namespace kelvane::paneltools {

class NoActions : public PanelActions {
public:
    bool loginItemEnabled() override { return false; }
    void setLoginItemEnabled(bool) override {}
    void copyToClipboard(const QString&) override {}
    void openUrl(const QUrl&) override {}
    void quit() override {}
};

// The dump at PATH, or nothing after its error is printed.
inline std::optional<SMCDump> dumpNamed(const char* path) {
    auto loaded = loadDump(path);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error.text().c_str());
        return std::nullopt;
    }
    return *loaded.dump;
}

}  // namespace kelvane::paneltools
