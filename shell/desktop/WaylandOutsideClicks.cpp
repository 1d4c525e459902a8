// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/desktop/WaylandOutsideClicks.h"

#include <QtGlobal>

#include <string>

#include "store/KelvaneModules.h"

namespace kelvane {

WaylandOutsideClicks::WaylandOutsideClicks(QObject* parent) : QObject(parent) {}

WaylandOutsideClicks::~WaylandOutsideClicks() = default;

std::unique_ptr<WaylandOutsideClicks> WaylandOutsideClicks::connect(QObject* parent) {
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return nullptr;
    using Maker = WaylandOutsideClicks* (*)(QObject*);
    std::string error;
    const auto make = reinterpret_cast<Maker>(
        kelvaneModuleSymbol(openKelvaneModule("kelvane-wayland.so", error), "kelvane_wayland_outside_clicks"));
    if (!make) {
        qWarning("Kelvane: %s; clicks outside the panel on the Wayland desktop will not close it", error.c_str());
        return nullptr;
    }
    return std::unique_ptr<WaylandOutsideClicks>(make(parent));
}

}  // namespace kelvane
