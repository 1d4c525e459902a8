// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelContent.h"

#include <cstdio>
#include <string>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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
#ifdef __GLIBC__
    // The panel's pictures and frames are large and made again at each grow frame. By default
    // glibc raises its mapping threshold to the largest block freed, after which such blocks
    // land in the heap, where what is freed between them scatters it for good (3 MB more open
    // after a reload). A fixed threshold keeps each in its own mapping, given back when freed.
    static const bool fixedThreshold = mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1;
    (void)fixedThreshold;
#endif
    const PanelViewMaker entry = panelViewEntry();
    return entry ? entry(size, store, actions) : nullptr;
}

}  // namespace kelvane
