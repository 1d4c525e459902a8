// SPDX-License-Identifier: GPL-3.0-or-later
#include "DelegateStore.h"

#include "store/KelvaneStore.h"

namespace kelvane {

KelvaneDelegateStore::KelvaneDelegateStore(std::unique_ptr<KelvaneStore> store, QObject* parent)
    : DelegateStore(parent), store_(std::move(store)) {
    // Direct connections: the store posts on the main thread and expects its
    // observers to have run when the post returns.
    KelvaneStore* s = store_.get();
    connect(s, &KelvaneStore::kelvaneSamplingRateChanged, this, &DelegateStore::kelvaneSamplingRateChanged,
            Qt::DirectConnection);
    connect(s, &KelvaneStore::kelvaneMenuBarReadingChanged, this, &DelegateStore::kelvaneMenuBarReadingChanged,
            Qt::DirectConnection);
    connect(s, &KelvaneStore::kelvaneDisplayModeChanged, this, &DelegateStore::kelvaneDisplayModeChanged,
            Qt::DirectConnection);
    connect(s, &KelvaneStore::kelvaneManualSizeChanged, this, &DelegateStore::kelvaneManualSizeChanged,
            Qt::DirectConnection);
}

KelvaneDelegateStore::~KelvaneDelegateStore() = default;

QString KelvaneDelegateStore::menuBarTitle() const { return QString::fromStdString(store_->menuBarTitle()); }
QString KelvaneDelegateStore::menuBarToolTip() const { return QString::fromStdString(store_->statusToolTip()); }
SMCSamplingRate KelvaneDelegateStore::samplingRate() const { return store_->samplingRate(); }
const std::vector<std::string>& KelvaneDelegateStore::menuBarKeys() const { return store_->menuBarKeys(); }
double KelvaneDelegateStore::manualPopoverHeight() const { return store_->manualPopoverHeight(); }
SMCWindowDisplayMode KelvaneDelegateStore::displayMode() const { return store_->displayMode(); }
const std::vector<SMCReading>& KelvaneDelegateStore::readings() const { return store_->readings(); }
const std::set<std::string>& KelvaneDelegateStore::hiddenKeys() const { return store_->hiddenKeys(); }
bool KelvaneDelegateStore::watchesWhileClosed() const { return store_->watchesWhileClosed(); }
bool KelvaneDelegateStore::alerting() const { return !store_->activeAlertKeys().empty(); }

void KelvaneDelegateStore::refresh(bool forceDiscovery) { store_->refresh(forceDiscovery); }
void KelvaneDelegateStore::refreshMenuBarOnly() { store_->refreshMenuBarOnly(); }
void KelvaneDelegateStore::shutdown() { store_->shutdown(); }

bool KelvaneDelegateStore::timeClosedTick(bool timed) {
    store_->setClosedTickTimed(timed);
    return timed;
}

}  // namespace kelvane
