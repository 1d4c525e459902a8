// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelContent.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include <sys/mman.h>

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

// A mapping of a file, from /proc/self/maps.
struct FileMapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool writable = false;
    std::string path;
};

template <typename Each>
void forEachFileMapping(Each each) {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return;
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long start = 0, end = 0;
        char perms[5] = {};
        int pathAt = 0;
        if (std::sscanf(line, "%lx-%lx %4s %*s %*s %*s %n", &start, &end, perms, &pathAt) < 3 || pathAt == 0) continue;
        std::string path(line + pathAt);
        while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
        if (path.empty() || path.front() != '/') continue;
        each(FileMapping{start, end, perms[1] == 'w', std::move(path)});
    }
    std::fclose(maps);
}

// The files the process had mapped before the panel first loaded.
std::optional<std::set<std::string>>& filesBeforePanel() {
    static std::optional<std::set<std::string>> files;
    return files;
}

}  // namespace

void givePanelPagesBack() {
    const auto& before = filesBeforePanel();
    if (!before) return;
    // Pages of the libraries only the panel uses (Qt Quick, QML, the panel module) stay resident
    // while the libraries stay loaded, which they do for good. Those the process alone maps go
    // back to the system, as under memory pressure; the next opening reads what it needs again.
    forEachFileMapping([&before](const FileMapping& mapping) {
        if (mapping.writable || before->contains(mapping.path)) return;
        madvise(reinterpret_cast<void*>(mapping.start), mapping.end - mapping.start, MADV_PAGEOUT);
    });
}

QWindow* loadPanelContent(QSize size, KelvaneStore* store, PanelActions* actions) {
#ifdef __GLIBC__
    // The panel's pictures and frames are large and made again at each grow frame. By default
    // glibc raises its mapping threshold to the largest block freed, after which such blocks
    // land in the heap, where what is freed between them scatters it for good (3 MB more open
    // after a reload). A fixed threshold keeps each in its own mapping, given back when freed.
    static const bool fixedThreshold = mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1;
    (void)fixedThreshold;
#endif
    if (!filesBeforePanel()) {
        std::set<std::string> files;
        forEachFileMapping([&files](const FileMapping& mapping) { files.insert(mapping.path); });
        filesBeforePanel() = std::move(files);
    }
    const PanelViewMaker entry = panelViewEntry();
    return entry ? entry(size, store, actions) : nullptr;
}

}  // namespace kelvane
