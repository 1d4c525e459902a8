// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppDelegate.h"

#include <QPointer>

#include <algorithm>

namespace kelvane {

namespace {

// The store's own answer is asked only when the notification lacks it: working a title out again
// costs as much as the change that posted it.
template <typename Fallback>
QString userInfoString(const QVariantMap& userInfo, const QString& key, Fallback fallback) {
    const auto it = userInfo.constFind(key);
    if (it == userInfo.constEnd() || it->typeId() != QMetaType::QString) return fallback();
    return it->toString();
}

}  // namespace

AppDelegate::AppDelegate(ApplicationFramework& framework, std::unique_ptr<DelegateStore> store, QObject* parent)
    : QObject(parent), framework_(framework), store_(std::move(store)), popover_(framework.newPopover()) {}

AppDelegate::~AppDelegate() {
    for (auto& connection : observers_) disconnect(connection);
    if (refreshTimer_) refreshTimer_->invalidate();
}

void AppDelegate::applicationDidFinishLaunching() {
    framework_.keepRunningWithoutWindows();
    configureStatusItem();
    configurePopover();
    installRefreshTimer();

    DelegateStore* s = store_.get();
    observers_[0] = connect(s, &DelegateStore::kelvaneSamplingRateChanged, this, &AppDelegate::samplingRateChanged,
                            Qt::DirectConnection);
    observers_[1] = connect(s, &DelegateStore::kelvaneMenuBarReadingChanged, this, &AppDelegate::menuBarReadingChanged,
                            Qt::DirectConnection);
    observers_[2] = connect(s, &DelegateStore::kelvaneDisplayModeChanged, this, &AppDelegate::displayModeChanged,
                            Qt::DirectConnection);
    observers_[3] = connect(s, &DelegateStore::kelvaneManualSizeChanged, this, &AppDelegate::manualSizeChanged,
                            Qt::DirectConnection);

    updateStatusItemTitle(store_->menuBarTitle(), store_->menuBarToolTip());
}

void AppDelegate::applicationWillTerminate() {
    for (auto& connection : observers_) {
        disconnect(connection);
        connection = {};
    }

    if (refreshTimer_) {
        refreshTimer_->invalidate();
        refreshTimer_.reset();
    }
    popover_->close();
    popover_->detachContentController();

    if (statusItem_) framework_.removeStatusItem(std::move(statusItem_));

    store_->shutdown();
}

void AppDelegate::configureStatusItem() {
    statusItem_ = framework_.newStatusItem();
    if (!statusItem_) return;  // no button: the item stays bare

    if (auto image = framework_.namedImage(QStringLiteral("MenuBarIcon"))) {
        // 17 x 17 points, kept at four times that in pixels for dense screens.
        QImage sized = image->scaled(17 * 4, 17 * 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        sized.setDevicePixelRatio(4.0);
        statusItem_->setImage(sized, false);
    } else {
        statusItem_->setImage(framework_.symbolImage(QStringLiteral("thermometer.medium"), QStringLiteral("Kelvane")),
                              true);
    }

    applyStatusTitle(store_->menuBarTitle(), *statusItem_);
    statusItem_->setToolTip(store_->menuBarToolTip());
    statusItem_->setAlerting(store_->alerting());

    connect(statusItem_.get(), &StatusItem::activated, this, [this](QPoint screenPos) { togglePopover(screenPos); });
    connect(statusItem_.get(), &StatusItem::showRequested, this, &AppDelegate::showPopoverFromMenu);
    connect(statusItem_.get(), &StatusItem::quitRequested, this, [this] { framework_.terminate(); });
}

void AppDelegate::installRefreshTimer() {
    if (refreshTimer_) {
        refreshTimer_->invalidate();
        refreshTimer_.reset();
    }
    // Closed, the store's worker times the pinned tick and wakes this thread only for a change.
    storeTimesClosedTick_ = store_->timeClosedTick(!popover_->isShown());
    if (storeTimesClosedTick_) return;

    const bool fast = store_->samplingRate() == SMCSamplingRate::fast;
    const double interval = fast ? 1.0 : 3.0;
    const double tolerance = fast ? 0.02 : 0.1;

    QPointer<AppDelegate> weakSelf(this);
    ApplicationFramework* framework = &framework_;
    refreshTimer_ = framework_.scheduledTimer(interval, tolerance, [weakSelf, framework] {
        if (!weakSelf) return;
        // Never inside the timer callback itself: on a later turn of the main loop.
        framework->runOnMainThread([weakSelf] {
            if (!weakSelf) return;
            weakSelf->refreshForCurrentState();
        });
    });
}

void AppDelegate::refreshForCurrentState() {
    if (popover_->isShown()) {
        store_->refresh(false);
    } else if (!storeTimesClosedTick_ && store_->watchesWhileClosed()) {
        store_->refreshMenuBarOnly();
    }
}

void AppDelegate::updateStatusItemTitle(const QString& title, const QString& tooltip) {
    if (!statusItem_) return;
    if (title != lastStatusTitle_) {
        applyStatusTitle(title, *statusItem_);
        lastStatusTitle_ = title;
    }
    if (tooltip != lastStatusToolTip_) {
        statusItem_->setToolTip(tooltip);
        lastStatusToolTip_ = tooltip;
    }
}

void AppDelegate::applyStatusTitle(const QString& title, StatusItem& button) {
    // The item styles it (monospaced digits, semibold) wherever its host can show text.
    button.setTitle(title);
}

void AppDelegate::samplingRateChanged(SMCSamplingRate) {
    installRefreshTimer();
    refreshForCurrentState();
}

void AppDelegate::menuBarReadingChanged(const QVariantMap& userInfo) {
    const QString title = userInfoString(userInfo, QStringLiteral("title"), [this] { return store_->menuBarTitle(); });
    const QString tooltip =
        userInfoString(userInfo, QStringLiteral("tooltip"), [this] { return store_->menuBarToolTip(); });
    updateStatusItemTitle(title, tooltip);
    if (statusItem_) {
        const auto alerting = userInfo.constFind(QStringLiteral("alerting"));
        statusItem_->setAlerting(alerting != userInfo.constEnd() ? alerting->toBool() : store_->alerting());
    }
}

void AppDelegate::displayModeChanged(const QVariantMap&) { applyPopoverSize(calculatedPopoverSize()); }

void AppDelegate::manualSizeChanged(const QVariantMap&) { applyPopoverSize(calculatedPopoverSize()); }

void AppDelegate::showStatusItemMenu(QPoint screenPos) {
    if (statusItem_) statusItem_->showMenu(screenPos);
}

void AppDelegate::popoverDidClose() {
    // The panel stays attached and is reused at the next opening. The tick goes back to the store.
    if (!storeTimesClosedTick_ && store_->timeClosedTick(true)) {
        storeTimesClosedTick_ = true;
        if (refreshTimer_) {
            refreshTimer_->invalidate();
            refreshTimer_.reset();
        }
    }
}

void AppDelegate::configurePopover() {
    connect(popover_.get(), &Popover::didClose, this, &AppDelegate::popoverDidClose, Qt::UniqueConnection);
    connect(popover_.get(), &Popover::itemMenuRequested, this, &AppDelegate::showStatusItemMenu, Qt::UniqueConnection);
    popover_->setContentSize(fixedPopoverSize);
    ensurePopoverContentController();
}

void AppDelegate::ensurePopoverContentController() {
    if (popover_->hasContentController()) return;
    QPointer<AppDelegate> weakSelf(this);
    popover_->setContentController([weakSelf] {
        if (weakSelf) weakSelf->popover_->close();
    });
}

QSizeF AppDelegate::calculatedPopoverSize() const {
    std::optional<QRect> near;
    if (statusItem_) {
        const QRect geometry = statusItem_->geometry();
        if (geometry.isValid() && !geometry.isEmpty()) near = geometry;
    }
    if (!near) near = lastAnchor_;
    return kelvane::calculatedPopoverSize(framework_.visibleScreenFrame(near), store_->manualPopoverHeight(),
                                          store_->displayMode(), store_->readings(), store_->hiddenKeys());
}

void AppDelegate::applyPopoverSize(QSizeF size) {
    popover_->setContentSize(size);
    if (popover_->isShown() && popover_->hasContentWindow()) popover_->setWindowContentSize(size);
}

void AppDelegate::animatePopoverOpen(QSizeF size) {
    if (!popover_->hasContentWindow()) {
        applyPopoverSize(size);
        return;
    }
    QPointer<AppDelegate> weakSelf(this);
    popover_->animateWindowContentSize(size, popoverOpeningSeconds, [weakSelf, size] {
        if (weakSelf) weakSelf->applyPopoverSize(size);
    });
}

QRect AppDelegate::statusItemAnchor(QPoint clickPoint) const {
    const QRect geometry = statusItem_ ? statusItem_->geometry() : QRect();
    if (geometry.isValid() && !geometry.isEmpty()) return geometry;
    // Hosts that keep the item's place to themselves: hang from the click.
    const QPoint point = clickPoint.isNull() ? framework_.cursorPosition() : clickPoint;
    // Corner to corner: a size would be added to a host's point, which may be INT_MAX.
    return {point, point};
}

QRect AppDelegate::menuAnchor() const {
    const QRect geometry = statusItem_ ? statusItem_->geometry() : QRect();
    if (geometry.isValid() && !geometry.isEmpty()) return geometry;
    if (lastActivationAnchor_) return *lastActivationAnchor_;
    // Not the cursor, which is on the menu: the edge of the work area nearest it, where the bar is.
    const QPoint cursor = framework_.cursorPosition();
    const std::optional<QRect> frame = framework_.visibleScreenFrame(QRect(cursor, cursor));
    if (!frame) return {cursor, cursor};
    const int x = std::clamp(cursor.x(), frame->left(), frame->right());
    const bool top = cursor.y() - frame->top() <= frame->bottom() - cursor.y();
    const QPoint edge(x, top ? frame->top() - 1 : frame->bottom() + 1);
    return {edge, edge};
}

void AppDelegate::togglePopover(QPoint clickPoint) {
    if (!statusItem_) return;
    if (popover_->isShown()) {
        popover_->close();
        return;
    }
    lastActivationAnchor_ = statusItemAnchor(clickPoint);
    openPopover(*lastActivationAnchor_);
}

void AppDelegate::showPopoverFromMenu() {
    if (!statusItem_) return;
    if (popover_->isShown()) {
        popover_->focusContentWindow();
        return;
    }
    openPopover(menuAnchor());
}

void AppDelegate::openPopover(const QRect& anchor) {
    lastAnchor_ = anchor;
    ensurePopoverContentController();
    // The main thread's timer takes the tick over; the store's last closed ticks are taken in first.
    const bool takeTickOver = storeTimesClosedTick_;
    if (takeTickOver) {
        store_->timeClosedTick(false);
        storeTimesClosedTick_ = false;
    }
    store_->refresh(false);
    const QSizeF target = calculatedPopoverSize();
    applyPopoverSize(QSizeF(target.width(), std::min(target.height(), openingPopoverHeight)));
    popover_->show(*lastAnchor_);
    if (takeTickOver) installRefreshTimer();
    animatePopoverOpen(target);
    popover_->focusContentWindow();
}

}  // namespace kelvane
