// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSize>

class QWindow;

namespace kelvane {

class KelvaneStore;
class PanelActions;

// Makes the panel's window, unshown, at `size`; null when it cannot.
using PanelViewMaker = QWindow* (*)(QSize size, KelvaneStore* store, PanelActions* actions);

// The panel's window from kelvane-panel.so, which is opened at the first call: until the panel
// first opens, the tray loads nothing of Qt Quick. Null, with the reason on stderr, when the
// module cannot be opened.
QWindow* loadPanelContent(QSize size, KelvaneStore* store, PanelActions* actions);

// Once the panel's window is gone: gives the system back the resident pages of the libraries that
// came with the panel (nothing when it never loaded).
void givePanelPagesBack();

}  // namespace kelvane
