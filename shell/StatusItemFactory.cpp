#include "shell/StatusItem.h"
#include "shell/XEmbedStatusItem.h"

namespace kelvane {

std::unique_ptr<StatusItem> createStatusItem(QObject* parent) { return std::make_unique<XEmbedStatusItem>(parent); }

}  // namespace kelvane
