// kelvane-panel.so: the panel's view (Qt Quick), opened by the tray at the panel's first opening.
#include "panel/PanelView.h"

KELVANE_MODULE_EXPORT QWidget* kelvane_panel_view(QWidget* parent, kelvane::KelvaneStore* store,
                                                  kelvane::PanelActions* actions) {
    return kelvane::makePanelView(parent, store, actions);
}
