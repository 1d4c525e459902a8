#include "PanelView.h"

namespace kelvane {

void loadPanel(QQuickWidget*, KelvaneStore*, PanelActions*) {}

}  // namespace kelvane
