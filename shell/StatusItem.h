// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>

namespace kelvane {

class ActivationTokens;

// The tray item as the delegate sees it, whatever the desktop's protocol.
class StatusItem : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~StatusItem() override = default;

    // Artwork; `isTemplate` marks a monochrome fallback symbol.
    virtual void setImage(const QImage& image, bool isTemplate) = 0;
    // The status-bar title (may be empty): a label where the host shows one,
    // otherwise its first value is drawn into the icon.
    virtual void setTitle(const QString& title) = 0;
    virtual void setToolTip(const QString& toolTip) = 0;
    // While an alert holds, the icon is tinted red.
    virtual void setAlerting(bool alerting) { (void)alerting; }
    // Screen rectangle of the item where the host tells it; empty when unknown.
    virtual QRect geometry() const = 0;
    // Shows the item's menu ("Show sensors", "Quit") at `screenPos`: for a right
    // click the host never saw, because the open popover had the pointer.
    virtual void showMenu(QPoint screenPos) { Q_UNUSED(screenPos); }
    // Whether a tray shows the item at all.
    virtual bool isHosted() const { return true; }
    // Whether every change of isHosted() is told by hostedChanged(); otherwise it is looked at now and then.
    virtual bool tellsHostChanges() const { return true; }

signals:
    // Whether a tray shows the item may have changed.
    void hostedChanged();
    // A click on the item; `screenPos` is where the host says it happened
    // (null when it says nothing).
    void activated(QPoint screenPos);
    // "Show sensors" from the item's menu: shows the popover, never hides it.
    void showRequested();
    void quitRequested();
};

// The item for this desktop: StatusNotifierItem when a watcher is on the
// session bus, QSystemTrayIcon over XEmbed otherwise.
// The item hands the host's activation tokens to `tokens`.
std::unique_ptr<StatusItem> createStatusItem(QObject* parent = nullptr,
                                             std::shared_ptr<ActivationTokens> tokens = nullptr);

}  // namespace kelvane
