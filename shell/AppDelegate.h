// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

#include "catalogue/SMCReading.h"
#include "shell/ApplicationFramework.h"
#include "shell/DelegateStore.h"
#include "shell/PopoverSizing.h"
#include "shell/StatusItem.h"

namespace kelvane {

// The shell around the store: status item, refresh timer, popover, and the
// store's notifications. Everything runs on the main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate(ApplicationFramework& framework, std::unique_ptr<DelegateStore> store, QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    void configureStatusItem();
    void installRefreshTimer();
    void updateStatusItemTitle(const QString& title, const QString& tooltip);
    void applyStatusTitle(const QString& title, StatusItem& button);

    void samplingRateChanged(SMCSamplingRate rate);
    void menuBarReadingChanged(const QVariantMap& userInfo);
    void displayModeChanged(const QVariantMap& userInfo);
    void manualSizeChanged(const QVariantMap& userInfo);
    void popoverDidClose();
    // A right click on the item while the popover had the pointer.
    void showStatusItemMenu(QPoint screenPos);

    void configurePopover();
    void ensurePopoverContentController();
    QSizeF calculatedPopoverSize() const;
    void applyPopoverSize(QSizeF size);
    void animatePopoverOpen(QSizeF size);
    // The status item's action; `clickPoint` is where the host says the click was (null: unknown).
    void togglePopover(QPoint clickPoint = {});
    // "Show sensors" from the item's menu: opens the popover where a click on the item would, never closes it.
    void showPopoverFromMenu();

    DelegateStore& store() const { return *store_; }
    StatusItem* statusItem() const { return statusItem_.get(); }
    Popover& popover() const { return *popover_; }
    bool hasRefreshTimer() const { return refreshTimer_ != nullptr; }
    bool storeTimesClosedTick() const { return storeTimesClosedTick_; }
    const QString& lastStatusTitle() const { return lastStatusTitle_; }
    const QString& lastStatusToolTip() const { return lastStatusToolTip_; }

private:
    // One tick's decision: full refresh while the popover is shown, the
    // pinned keys while it is closed and something is pinned, else nothing.
    void refreshForCurrentState();
    QRect statusItemAnchor(QPoint clickPoint) const;
    // Where the item is when no click says it: its rectangle, the last click on it, or the work area's edge.
    QRect menuAnchor() const;
    void openPopover(const QRect& anchor);

    ApplicationFramework& framework_;
    std::unique_ptr<DelegateStore> store_;
    std::unique_ptr<StatusItem> statusItem_;
    std::unique_ptr<Popover> popover_;
    std::unique_ptr<RepeatingTimer> refreshTimer_;
    // The store times the pinned tick while the popover is closed; no timer here then.
    bool storeTimesClosedTick_ = false;
    QString lastStatusTitle_;
    QString lastStatusToolTip_;

    std::optional<QRect> lastAnchor_;
    std::optional<QRect> lastActivationAnchor_;
    QMetaObject::Connection observers_[4];
};

}  // namespace kelvane
