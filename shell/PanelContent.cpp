// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelContent.h"

#include <cstdio>
#include <string>

#include "store/KelvaneModules.h"

namespace kelvane {

namespace {

PanelViewMaker panelViewEntry() {
    static const PanelViewMaker entry = [] {
        std::string error;
        void* module = openKelvaneModule("kelvane-panel.so", error);
        auto found = reinterpret_cast<PanelViewMaker>(kelvaneModuleSymbol(module, "kelvane_panel_view"));
        if (!found) {
            if (module) error = "kelvane-panel.so has no panel view";
            std::fprintf(stderr, "kelvane: cannot show the panel: %s\n", error.c_str());
        }
        return found;
    }();
    return entry;
}

}  // namespace

QWindow* loadPanelContent(QSize size, KelvaneStore* store, PanelActions* actions) {
    const PanelViewMaker entry = panelViewEntry();
    return entry ? entry(size, store, actions) : nullptr;
}

}  // namespace kelvane
