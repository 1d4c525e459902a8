// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QImage>
#include <QSet>
#include <QString>

#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <memory>

#include "shell/StatusItem.h"
#include "shell/sni/SniTypes.h"

class QDBusServiceWatcher;
class QMenu;

namespace kelvane {

class ActivationTokens;

class DBusMenuExporter;
class StatusNotifierItemAdaptor;

// The tray item spoken as org.kde.StatusNotifierItem over D-Bus, with the title
// as an Ayatana label and a small exported menu ("Show sensors", "Quit").
class SNIStatusItem : public StatusItem {
    Q_OBJECT
public:
    static constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
    static constexpr const char* kItemPath = "/StatusNotifierItem";
    static constexpr const char* kMenuPath = "/MenuBar";
    enum MenuId { kShowSensorsId = 1, kSeparatorId = 2, kQuitId = 3 };

    // Draws the icon of `side` pixels from the artwork and, for hosts that show
    // no label, the title (empty otherwise), of which the icon shows the first value.
    using IconRenderer = std::function<QImage(const QImage& artwork, bool isTemplate, const QString& title, int side)>;

    explicit SNIStatusItem(QObject* parent = nullptr, QDBusConnection connection = QDBusConnection::sessionBus());
    ~SNIStatusItem() override;

    void setImage(const QImage& image, bool isTemplate) override;
    void setTitle(const QString& title) override;
    void setToolTip(const QString& toolTip) override;
    void setAlerting(bool alerting) override;
    // Hosts never say where the item is.
    QRect geometry() const override { return {}; }
    // A menu of our own with the exported menu's entries.
    void showMenu(QPoint screenPos) override;

    // For GNOME's AppIndicator host, which opens the exported menu on a left
    // click and activates only on a double click: a menu opened by anything but
    // the right button is closed again (by hiding the item an instant) and the
    // popover opens instead.
    void setActivatesOnMenuOpening(bool activates) { activatesOnMenuOpening_ = activates; }
    // Whether the X server sees the presses on the host's bar (an X11 session), so that the
    // button held can be asked of it; under Wayland the host's timing tells the buttons apart.
    static bool sessionPressesReachX();
    // Whether the running desktop's host opens the menu on a left click.
    static bool desktopOpensMenuOnClick(const QString& xdgCurrentDesktop);
    QString status() const { return status_; }

    // Unset: the artwork is scaled as it is. `drawTitle`: the host shows no label,
    // so the renderer gets the title too.
    void setIconRenderer(IconRenderer renderer, bool drawTitle);
    // Where the activation tokens the host hands over go (the popover takes them up).
    void setActivationTokens(std::shared_ptr<ActivationTokens> tokens) { tokens_ = std::move(tokens); }

    // The well-known name the item owns and registers with the watcher.
    QString serviceName() const { return serviceName_; }
    // Both objects are on the bus.
    bool isExported() const { return exported_; }

    // A label reserving the width of `title`'s widest variant, so that a
    // changing reading does not make the host's label jitter.
    static QString labelGuide(const QString& title);
    // Whether the running desktop's host shows XAyatanaLabel beside the icon.
    static bool desktopShowsLabels(const QString& xdgCurrentDesktop);

    // Property values as the host reads them.
    QString title() const { return QStringLiteral("Kelvane"); }
    QString label() const { return title_; }
    QString guide() const { return guide_; }
    SniPixmapList iconPixmaps() const { return pixmaps_; }
    SniToolTip toolTip() const;
    // A watcher with a host that shows items. Plasma's watcher (kded) outlives its tray and
    // goes on saying a host is registered, so the hosts' own bus names count too, once one was seen.
    bool isHosted() const override { return hostRegistered_ && (!hostNameSeen_ || !hostNames_.isEmpty()); }

signals:
    // The watcher accepted the item (again, after a restart).
    void registeredWithWatcher();

private slots:
    // The watcher says an item is gone; when it means us while we are here, we register again.
    void watcherDroppedItem(const QString& service);
    // A host came or went: whether any is left, asked again.
    void hostsChanged();
    // A bus name changed hands; those of StatusNotifierHosts are what we keep.
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    friend class StatusNotifierItemAdaptor;
    std::shared_ptr<ActivationTokens> tokens_;
    void registerWithWatcher();
    void updatePixmaps();
    void setHostRegistered(bool registered);
    void updateHostName(const QString& name, bool owned);
    void hostActivated(int x, int y);
    void hostMenuOpened();
    void hostMenuClosed();
    // Hides the item an instant, which closes the host's menu; then, if asked, activates.
    void dismissHostMenu(bool activate);
    void setStatus(const QString& status);

    QDBusConnection connection_;
    StatusNotifierItemAdaptor* adaptor_ = nullptr;
    DBusMenuExporter* menu_ = nullptr;
    QDBusServiceWatcher* watcherWatch_ = nullptr;
    QString serviceName_;
    bool ownsServiceName_ = false;
    bool ownsItemPath_ = false;
    bool exported_ = false;
    int registerAttempts_ = 0;
    int reregistrations_ = 0;
    QString watcherOwner_;  // unique name of the watcher that accepted us

    QImage image_;
    bool isTemplate_ = false;
    IconRenderer renderer_;
    bool drawTitle_ = false;
    bool alerting_ = false;
    SniPixmapList pixmaps_;
    QString title_;
    QString guide_;
    QString toolTip_;
    QString status_ = QStringLiteral("Active");
    bool activatesOnMenuOpening_ = false;
    bool dismissingHostMenu_ = false;
    bool activateOnClose_ = false;
    bool pressesReachX_ = sessionPressesReachX();
    // The host has had an Activate, so it holds left presses back (GNOME's AppIndicator host).
    bool hostDelaysLeftPress_ = false;
    QTimer dismissFallback_;
    QElapsedTimer menuActivation_;
    QElapsedTimer lastActivation_;
    QPoint lastActivationPoint_;
    std::unique_ptr<QMenu> ownMenu_;
    bool hostRegistered_ = true;
    QSet<QString> hostNames_;  // org.kde.StatusNotifierHost-* names owned now
    bool hostNameSeen_ = false;
};

}  // namespace kelvane
