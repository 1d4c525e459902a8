// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/sni/SNIStatusItem.h"

#include "shell/desktop/StartupToken.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QStyleHints>
#include <QtGui/qguiapplication_platform.h>
#include <QCursor>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <span>
#include <utility>

#include "shell/TrayIconArt.h"
#include "shell/sni/DBusMenu.h"

namespace kelvane {

class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QString IconName READ emptyText)
    Q_PROPERTY(kelvane::SniPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyText)
    Q_PROPERTY(kelvane::SniPixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyText)
    Q_PROPERTY(kelvane::SniPixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyText)
    Q_PROPERTY(QString IconThemePath READ emptyText)
    Q_PROPERTY(kelvane::SniToolTip ToolTip READ toolTip)
    // What a screen reader says of the icon: the pinned readings in words, as the tooltip has them.
    Q_PROPERTY(QString IconAccessibleDesc READ accessibleDesc)
    Q_PROPERTY(QString AttentionAccessibleDesc READ accessibleDesc)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ guide)

public:
    explicit StatusNotifierItemAdaptor(SNIStatusItem* item) : QDBusAbstractAdaptor(item), item_(item) {}

    // Hosts group and sort items by category; sensors are hardware.
    QString category() const { return QStringLiteral("Hardware"); }
    // Stable between runs: hosts remember placement and visibility by it.
    QString id() const { return QStringLiteral("kelvane"); }
    QString title() const { return item_->title(); }
    // GNOME hides Passive items.
    QString status() const { return item_->status(); }
    QString emptyText() const { return {}; }
    SniPixmapList iconPixmap() const { return item_->iconPixmaps(); }
    SniPixmapList noPixmaps() const { return {}; }
    SniToolTip toolTip() const { return item_->toolTip(); }
    QString accessibleDesc() const {
        const QString tip = item_->toolTip().title;
        return tip.isEmpty() ? QStringLiteral("Kelvane") : tip;
    }
    // False: a left click is Activate, not the menu.
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(QString::fromLatin1(SNIStatusItem::kMenuPath)); }
    QString label() const { return item_->label(); }
    QString guide() const { return item_->guide(); }

public slots:
    void Activate(int x, int y) { item_->hostActivated(x, y); }
    void SecondaryActivate(int x, int y) { item_->hostActivated(x, y); }
    // GNOME's middle click; it says no place.
    void XAyatanaSecondaryActivate(uint timestamp) {
        Q_UNUSED(timestamp);
        item_->hostActivated(0, 0);
    }
    // Hosts that show no exported menu ask for ours.
    void ContextMenu(int x, int y) {
        const QPoint at(x, y);
        QTimer::singleShot(0, item_, [item = item_, at] { item->showMenu(at.isNull() ? QCursor::pos() : at); });
    }
    void Scroll(int delta, const QString& orientation) {
        Q_UNUSED(delta);
        Q_UNUSED(orientation);
    }
    // Wayland hosts send a token before Activate: the panel's window takes it up when it opens.
    void ProvideXdgActivationToken(const QString& token) {
        if (item_->tokens_) item_->tokens_->offer(token);
    }

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);
    void XAyatanaNewLabel(const QString& label, const QString& guide);

private:
    SNIStatusItem* item_;
};

namespace {

std::atomic<int> itemCounter{0};

}  // namespace

SNIStatusItem::SNIStatusItem(QObject* parent, QDBusConnection connection)
    : StatusItem(parent), connection_(std::move(connection)) {
    registerSniTypes();
    adaptor_ = new StatusNotifierItemAdaptor(this);
    menu_ = new DBusMenuExporter({{kShowSensorsId, QStringLiteral("Show sensors")},
                                  {kSeparatorId, QString()},
                                  {kQuitId, QStringLiteral("Quit")}},
                                 this);
    connect(menu_, &DBusMenuExporter::itemClicked, this, [this](int id) {
        if (id == kShowSensorsId) emit showRequested();
        if (id == kQuitId) emit quitRequested();
    });
    connect(menu_, &DBusMenuExporter::menuOpened, this, &SNIStatusItem::hostMenuOpened);
    connect(menu_, &DBusMenuExporter::menuClosed, this, &SNIStatusItem::hostMenuClosed);
    // A host that does not close its menu when the item hides: the item comes back all the same.
    dismissFallback_.setSingleShot(true);
    dismissFallback_.setInterval(600);
    connect(&dismissFallback_, &QTimer::timeout, this, &SNIStatusItem::hostMenuClosed);

    if (!connection_.isConnected()) return;

    serviceName_ =
        QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(++itemCounter);
    ownsServiceName_ = connection_.registerService(serviceName_);
    // Without the well-known name the unique one still identifies us.
    if (!ownsServiceName_) serviceName_ = connection_.baseService();

    ownsItemPath_ = connection_.registerObject(QString::fromLatin1(kItemPath), this, QDBusConnection::ExportAdaptors);
    exported_ = ownsItemPath_ && menu_->exportOn(connection_, QString::fromLatin1(kMenuPath));

    // A restarted panel brings a new watcher that knows nothing of us.
    watcherWatch_ = new QDBusServiceWatcher(QString::fromLatin1(kWatcherService), connection_,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcherWatch_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                // A late copy of the change we registered after is no restart.
                if (newOwner.isEmpty() || newOwner == watcherOwner_) return;
                watcherOwner_.clear();
                registerAttempts_ = 0;
                registerWithWatcher();
            });
    // GNOME's host drops an item whose proxy it failed to set up (a race of its own at start).
    connection_.connect(QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
                        QString::fromLatin1(kWatcherService), QStringLiteral("StatusNotifierItemUnregistered"), this,
                        SLOT(watcherDroppedItem(QString)));
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        connection_.connect(QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
                            QString::fromLatin1(kWatcherService), QString::fromLatin1(signal), this,
                            SLOT(hostsChanged()));
    // Every host owns a name of its own; one that dies loses it, whatever its watcher says.
    connection_.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                        SLOT(nameOwnerChanged(QString, QString, QString)));
    auto* names =
        new QDBusPendingCallWatcher(connection_.asyncCall(QDBusMessage::createMethodCall(
                                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"))),
                                    this);
    connect(names, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        if (finished->isError() || finished->reply().arguments().isEmpty()) return;
        for (const QString& name : finished->reply().arguments().constFirst().toStringList())
            updateHostName(name, true);
    });
    registerWithWatcher();
}

void SNIStatusItem::nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner) {
    Q_UNUSED(oldOwner);
    updateHostName(name, !newOwner.isEmpty());
}

void SNIStatusItem::updateHostName(const QString& name, bool owned) {
    if (!name.startsWith(QLatin1String("org.kde.StatusNotifierHost-"))) return;
    const bool before = isHosted();
    if (owned) {
        hostNames_.insert(name);
        hostNameSeen_ = true;
    } else {
        hostNames_.remove(name);
    }
    if (isHosted() != before) emit hostedChanged();
}

void SNIStatusItem::hostsChanged() {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QString::fromLatin1(kWatcherService) << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        // A watcher that cannot say is taken at its word that it shows items.
        if (finished->isError() || finished->reply().arguments().isEmpty()) return setHostRegistered(true);
        setHostRegistered(finished->reply().arguments().constFirst().value<QDBusVariant>().variant().toBool());
    });
}

void SNIStatusItem::setHostRegistered(bool registered) {
    if (registered == hostRegistered_) return;
    const bool before = isHosted();
    hostRegistered_ = registered;
    if (isHosted() != before) emit hostedChanged();
}

void SNIStatusItem::watcherDroppedItem(const QString& service) {
    if (service != serviceName_ || !exported_ || reregistrations_ >= 3) return;
    ++reregistrations_;
    registerAttempts_ = 0;
    QTimer::singleShot(300, this, &SNIStatusItem::registerWithWatcher);
}

SNIStatusItem::~SNIStatusItem() {
    if (!connection_.isConnected()) return;
    // Dropping the name is what tells the watcher the item is gone.
    if (ownsItemPath_) connection_.unregisterObject(QString::fromLatin1(kItemPath));
    delete menu_;
    menu_ = nullptr;
    if (ownsServiceName_) connection_.unregisterService(serviceName_);
}

void SNIStatusItem::registerWithWatcher() {
    if (!exported_) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath), QString::fromLatin1(kWatcherService),
        QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    ++registerAttempts_;
    auto* pending = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        if (!finished->isError()) {
            watcherOwner_ = finished->reply().service();
            // A host that takes the item (again) knows nothing yet of its activation.
            hostDelaysLeftPress_ = false;
            hostsChanged();
            emit registeredWithWatcher();
            return;
        }
        // A watcher that has taken its name may not have exported its object yet.
        const QDBusError::ErrorType type = finished->error().type();
        if (type == QDBusError::ServiceUnknown || registerAttempts_ >= 5) return;
        QTimer::singleShot(200, this, &SNIStatusItem::registerWithWatcher);
    });
}

void SNIStatusItem::setImage(const QImage& image, bool isTemplate) {
    if (image == image_ && isTemplate == isTemplate_) return;
    image_ = image;
    isTemplate_ = isTemplate;
    updatePixmaps();
}

void SNIStatusItem::setTitle(const QString& title) {
    if (title == title_) return;
    // The icon carries only the first value: a change further along the title leaves it as drawn.
    const bool iconChanges = firstCompactValue(title) != firstCompactValue(title_);
    title_ = title;
    guide_ = labelGuide(title);
    emit adaptor_->XAyatanaNewLabel(title_, guide_);
    if (renderer_ && drawTitle_ && iconChanges) updatePixmaps();
}

void SNIStatusItem::setToolTip(const QString& toolTip) {
    if (toolTip == toolTip_) return;
    toolTip_ = toolTip;
    emit adaptor_->NewToolTip();
}

void SNIStatusItem::setIconRenderer(IconRenderer renderer, bool drawTitle) {
    renderer_ = std::move(renderer);
    drawTitle_ = drawTitle;
    updatePixmaps();
}

void SNIStatusItem::setAlerting(bool alerting) {
    if (alerting == alerting_) return;
    alerting_ = alerting;
    updatePixmaps();
}

SniToolTip SNIStatusItem::toolTip() const { return {QString(), {}, toolTip_, QString()}; }

void SNIStatusItem::updatePixmaps() {
    SniPixmapList pixmaps;
    const QString drawnTitle = drawTitle_ ? title_ : QString();
    if (!renderer_) {
        pixmaps = sniPixmaps(alerting_ ? alertTinted(image_) : image_);
    } else if (!image_.isNull() || !drawnTitle.isEmpty()) {
        // Drawn natively at each size; small sizes would blur a scaled-down value.
        for (const int side : kSniIconSizes) {
            QImage drawn = renderer_(image_, isTemplate_, drawnTitle, side);
            if (alerting_) drawn = alertTinted(drawn);
            const SniPixmapList fitted = sniPixmaps(drawn, std::span<const int>(&side, 1));
            if (!fitted.isEmpty()) pixmaps.append(fitted.constFirst());
        }
    }
    if (pixmaps.size() == pixmaps_.size() &&
        std::equal(pixmaps.cbegin(), pixmaps.cend(), pixmaps_.cbegin(), [](const SniPixmap& a, const SniPixmap& b) {
            return a.width == b.width && a.height == b.height && a.bytes == b.bytes;
        }))
        return;
    pixmaps_ = std::move(pixmaps);
    emit adaptor_->NewIcon();
}

void SNIStatusItem::hostActivated(int x, int y) {
    // waybar may send one click's Activate twice at once, at the same point: a person cannot click twice in that time.
    if (lastActivation_.isValid() && lastActivation_.elapsed() < 40 && lastActivationPoint_ == QPoint(x, y)) return;
    lastActivation_.start();
    lastActivationPoint_ = QPoint(x, y);
    // GNOME's host, once an Activate has been answered, opens the menu on a left press only after the
    // double-click time, and on a right press at once.
    if (activatesOnMenuOpening_) hostDelaysLeftPress_ = true;
    // The second press of a double click whose first opened the host's menu, which we turned into an activation.
    if (dismissingHostMenu_ || (menuActivation_.isValid() &&
                                menuActivation_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval()))
        return;
    // Some hosts send 0,0 for "don't know"; QPoint(0,0) is null and means just that.
    const QPoint point(x, y);
    QTimer::singleShot(0, this, [this, point] { emit activated(point); });
}

void SNIStatusItem::showMenu(QPoint screenPos) {
    if (!ownMenu_) {
        ownMenu_ = std::make_unique<QMenu>();
        connect(ownMenu_->addAction(QStringLiteral("Show sensors")), &QAction::triggered, this,
                &StatusItem::showRequested);
        ownMenu_->addSeparator();
        connect(ownMenu_->addAction(QStringLiteral("Quit")), &QAction::triggered, this, &StatusItem::quitRequested);
    }
    ownMenu_->popup(screenPos);
}

namespace {

// Whether the pointer's right button is down now, as the X server has it.
bool secondaryButtonHeld() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return false;
    xcb_connection_t* connection = x11->connection();
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    auto* reply = xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
    const bool held = reply && (reply->mask & XCB_BUTTON_MASK_3);
    std::free(reply);
    return held;
}

}  // namespace

void SNIStatusItem::hostMenuOpened() {
    if (!activatesOnMenuOpening_ || dismissingHostMenu_) return;
    // The second press of a double click: its menu goes, the panel the first press opened stays.
    if (menuActivation_.isValid() &&
        menuActivation_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
        dismissHostMenu(false);
        return;
    }
    // On X11 the server knows the button: a right click opens the menu on the press, with the
    // button still down, and that is the menu it asked for.
    if (pressesReachX_) {
        if (!secondaryButtonHeld()) dismissHostMenu(true);
        return;
    }
    // Under Wayland no X client sees the press. Until the host has had an Activate, it opens the
    // menu on the press of either button, and the left one is the likelier.
    if (!hostDelaysLeftPress_) return dismissHostMenu(true);
    // From then on a right press opens it at once and a left one the double-click time after the
    // press: the compositor's idle time, reset by every event, tells which.
    auto* pending = new QDBusPendingCallWatcher(
        connection_.asyncCall(QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
            QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("GetIdletime"))),
        this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QList<QVariant> reply = finished->isError() ? QList<QVariant>{} : finished->reply().arguments();
        // Halfway between the two: a left press held that long still counts as a left click.
        const qulonglong halfway =
            static_cast<qulonglong>(QGuiApplication::styleHints()->mouseDoubleClickInterval()) / 2;
        const bool pressedJustNow = !reply.isEmpty() && reply.constFirst().toULongLong() < halfway;
        if (!pressedJustNow && !dismissingHostMenu_) dismissHostMenu(true);
    });
}

void SNIStatusItem::dismissHostMenu(bool activate) {
    dismissingHostMenu_ = true;
    activateOnClose_ = activate;
    // The host closes the menu of an item that hides, and says so.
    setStatus(QStringLiteral("Passive"));
    dismissFallback_.start();
}

void SNIStatusItem::hostMenuClosed() {
    if (!dismissingHostMenu_) return;
    dismissingHostMenu_ = false;
    dismissFallback_.stop();
    setStatus(QStringLiteral("Active"));
    if (!std::exchange(activateOnClose_, false)) return;
    // Its menu no longer holds the pointer: the popover can take it. The cursor is on the item.
    menuActivation_.start();
    emit activated(QPoint());
}

void SNIStatusItem::setStatus(const QString& status) {
    if (status == status_) return;
    status_ = status;
    emit adaptor_->NewStatus(status_);
}

bool SNIStatusItem::sessionPressesReachX() {
    // XWayland sees no press on a Wayland compositor's own bar.
    return qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
           qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) != 0;
}

bool SNIStatusItem::desktopOpensMenuOnClick(const QString& xdgCurrentDesktop) {
    const QStringList desktops = xdgCurrentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& desktop : desktops) {
        const QString name = desktop.trimmed().toLower();
        if (name == QLatin1String("gnome") || name == QLatin1String("ubuntu")) return true;
    }
    return false;
}

QString SNIStatusItem::labelGuide(const QString& title) {
    QString guide = title;
    // Digits differ in width in most label fonts; the widest form of this title
    // has the same digits as zeros.
    for (QChar& c : guide)
        if (c.isDigit()) c = QLatin1Char('0');
    return guide;
}

bool SNIStatusItem::desktopShowsLabels(const QString& xdgCurrentDesktop) {
    const QStringList desktops = xdgCurrentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& desktop : desktops) {
        const QString name = desktop.trimmed().toLower();
        // The GNOME AppIndicator host and the Unity/Ayatana indicator hosts.
        if (name == QLatin1String("gnome") || name == QLatin1String("unity") || name == QLatin1String("ubuntu"))
            return true;
    }
    return false;
}

}  // namespace kelvane

#include "SNIStatusItem.moc"
