#pragma once

class QWidget;

namespace kelvane {

class KelvaneStore;
class PanelActions;

// Makes the panel's view as a child of `parent`; null when it cannot.
using PanelViewMaker = QWidget* (*)(QWidget* parent, KelvaneStore* store, PanelActions* actions);

// The panel's view as a child of `parent`, from kelvane-panel.so, which is opened at the first
// call: until the panel first opens, the tray loads nothing of Qt Quick. Null, with the reason
// on stderr, when the module cannot be opened.
QWidget* loadPanelContent(QWidget* parent, KelvaneStore* store, PanelActions* actions);

}  // namespace kelvane
