#include "PanelModel.h"

#include <QUrl>

#include "FooterModel.h"
#include "PanelView.h"
#include "store/KelvaneStore.h"

namespace kelvane {

PanelModel::PanelModel(KelvaneStore* store, PanelActions* actions, QString donationUrl, QString contactEmail,
                       QObject* parent)
    : QObject(parent),
      store_(store),
      actions_(actions),
      donationUrl_(std::move(donationUrl).trimmed()),
      contactEmail_(std::move(contactEmail).trimmed()),
      sections_(this) {
    if (store_) {
        connect(store_, &KelvaneStore::readingsChanged, this, &PanelModel::rebuildSections);
        connect(store_, &KelvaneStore::menuBarKeysChanged, this, &PanelModel::rebuildSections);
        connect(store_, &KelvaneStore::hiddenKeysChanged, this, [this] {
            rebuildSections();
            emit hiddenKeysChanged();
        });
        connect(store_, &KelvaneStore::isLoadingChanged, this, &PanelModel::updateContentState);
        connect(store_, &KelvaneStore::smcAvailableChanged, this, &PanelModel::updateContentState);
        connect(store_, &KelvaneStore::statusMessageChanged, this, &PanelModel::statusMessageChanged);
        connect(store_, &KelvaneStore::displayModeChanged, this, &PanelModel::displayModeChanged);
        connect(store_, &KelvaneStore::samplingRateChanged, this, &PanelModel::samplingRateChanged);
        connect(store_, &KelvaneStore::manualPopoverHeightChanged, this, &PanelModel::heightChanged);
    }
    rebuildSections();
    refreshLoginState();
}

void PanelModel::rebuildSections() {
    if (!store_) return;
    // A closed panel is not drawn: it catches up when it is shown, not on every tick of the pinned values.
    if (!shown_ && contentState_ == QStringLiteral("list")) {
        sectionsStale_ = true;
        return;
    }
    sectionsStale_ = false;
    const auto& readings = store_->readings();
    const auto& hidden = store_->hiddenKeys();
    sections_.sync(sectionModels(readings, hidden), store_->menuBarKeys());
    visibleCount_ = static_cast<int>(visibleReadingCount(readings, hidden));
    updateContentState();
}

void PanelModel::updateContentState() {
    QString state;
    if (!store_) {
        state = QStringLiteral("unavailable");
    } else if (store_->isLoading() && visibleCount_ == 0) {
        state = QStringLiteral("loading");
    } else if (!store_->smcAvailable()) {
        state = QStringLiteral("unavailable");
    } else if (sections_.count() == 0) {
        state = QStringLiteral("empty");
    } else {
        state = QStringLiteral("list");
    }
    if (state == contentState_) return;
    contentState_ = state;
    emit contentStateChanged();
}

QString PanelModel::contentState() const { return contentState_; }

QString PanelModel::statusMessage() const { return store_ ? store_->statusMessage() : QString(); }

bool PanelModel::dynamicMode() const {
    return store_ && store_->displayMode() == SMCWindowDisplayMode::dynamic;
}

QString PanelModel::windowModeToolTip() const {
    return QString::fromStdString(footer::windowModeToolTip(dynamicMode()));
}

bool PanelModel::fastSampling() const { return store_ && store_->samplingRate() == SMCSamplingRate::fast; }

QString PanelModel::samplingToolTip() const { return QString::fromStdString(footer::samplingToolTip()); }

QString PanelModel::heightText() const {
    return QString::fromStdString(footer::heightReadout(store_ ? store_->manualPopoverHeight() : footer::resetHeight));
}

bool PanelModel::hasHiddenReadings() const { return store_ && !store_->hiddenKeys().empty(); }

QString PanelModel::loginToolTip() const { return QString::fromStdString(footer::loginToolTip()); }

QString PanelModel::contactLabel() const { return QStringLiteral("Contact: ") + contactEmail_; }

void PanelModel::toggleReading(const QString& key) {
    if (!store_) return;
    if (const SMCReading* reading = sections_.findReading(key.toStdString())) {
        const SMCReading copy = *reading;  // the store's change rebuilds the rows
        store_->toggleMenuBarReading(copy);
    }
}

void PanelModel::hideReading(const QString& key) {
    if (!store_) return;
    if (const SMCReading* reading = sections_.findReading(key.toStdString())) {
        const SMCReading copy = *reading;
        store_->hideReading(copy);
    }
}

void PanelModel::toggleDisplayMode() {
    if (store_) store_->setDisplayMode(footer::toggled(store_->displayMode()));
}

void PanelModel::toggleSamplingRate() {
    if (store_) store_->setSamplingRate(footer::toggled(store_->samplingRate()));
}

void PanelModel::decreaseHeight() {
    if (store_) store_->setManualPopoverHeight(footer::decreasedHeight(store_->manualPopoverHeight()));
}

void PanelModel::increaseHeight() {
    if (store_) store_->setManualPopoverHeight(footer::increasedHeight(store_->manualPopoverHeight()));
}

void PanelModel::resetHeight() {
    if (store_) store_->setManualPopoverHeight(footer::resetHeight);
}

void PanelModel::toggleLogin() {
    if (!actions_) return;
    actions_->setLoginItemEnabled(!runAtLogin_);
    // The check box shows what the system did, not what was asked.
    setRunAtLogin(actions_->loginItemEnabled());
}

void PanelModel::refresh() {
    if (store_) store_->refresh(false);
}

void PanelModel::copySnapshot() {
    if (store_ && actions_) actions_->copyToClipboard(store_->exportText());
}

void PanelModel::showAllReadings() {
    if (store_) store_->unhideAllReadings();
}

void PanelModel::quit() {
    if (actions_) actions_->quit();
}

void PanelModel::openDonation() {
    if (!actions_ || donationUrl_.isEmpty()) return;
    const QUrl url(donationUrl_, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty()) actions_->openUrl(url);
}

void PanelModel::openContact() {
    if (!actions_ || contactEmail_.isEmpty()) return;
    const QUrl url(QStringLiteral("mailto:") + contactEmail_, QUrl::StrictMode);
    if (url.isValid() && !url.path().isEmpty()) actions_->openUrl(url);
}

void PanelModel::setShown(bool shown) {
    if (shown_ == shown) return;
    shown_ = shown;
    if (shown_) {
        if (sectionsStale_) rebuildSections();
        refreshLoginState();
    }
    emit shownChanged();
}

void PanelModel::refreshLoginState() { setRunAtLogin(actions_ && actions_->loginItemEnabled()); }

void PanelModel::setRunAtLogin(bool enabled) {
    if (runAtLogin_ == enabled) return;
    runAtLogin_ = enabled;
    emit runAtLoginChanged();
}

}  // namespace kelvane
