// SPDX-License-Identifier: GPL-3.0-or-later
// kelvane-panel.so: the panel's window (Qt Quick), opened by the tray at the panel's first opening.
#include <QQuickWindow>

#include "panel/PanelView.h"

KELVANE_MODULE_EXPORT QWindow* kelvane_panel_view(QSize size, kelvane::KelvaneStore* store,
                                                  kelvane::PanelActions* actions) {
    return kelvane::makePanelWindow(size, store, actions);
}
