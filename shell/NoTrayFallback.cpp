// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/NoTrayFallback.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

#include <algorithm>
#include <cstdio>

#include "shell/PopoverWindow.h"
#include "shell/StatusItem.h"
#include "shell/sni/AdaptiveStatusItem.h"
#include "store/PlatformTexts.h"

namespace kelvane {

namespace {

// Through the desktop's notification service, where there is one; nothing is waited for.
void notify(const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call << QStringLiteral("Kelvane") << 0u << QStringLiteral("io.kelvane.Kelvane") << QStringLiteral("No system tray")
         << body << QStringList() << QVariantMap() << -1;
    bus.asyncCall(call);
}

}  // namespace

NoTrayFallback::NoTrayFallback(StatusItem& item, QtPopover& popover, std::function<void()> show, QObject* parent,
                               int graceMilliseconds)
    : QObject(parent), item_(item), popover_(popover), show_(std::move(show)), grace_(graceMilliseconds) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::VeryCoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &NoTrayFallback::check);
    // A StatusNotifierItem host that goes (its watcher leaves the bus) is told at once.
    if (auto* adaptive = qobject_cast<AdaptiveStatusItem*>(&item_)) {
        connect(adaptive, &AdaptiveStatusItem::backendChanged, this, [this] { timer_.start(0); });
        connect(adaptive, &AdaptiveStatusItem::titleChanged, this, [this](const QString& title) {
            title_ = title;
            if (active_) showTitle();
        });
    }
    connect(&item_, &StatusItem::hostedChanged, this, [this] { timer_.start(0); });
    unhosted_.start();
    timer_.start(grace_);
}

QString NoTrayFallback::message(const QString& xdgCurrentDesktop) {
    QString text = QStringLiteral(
        "No system tray was found: neither a StatusNotifierItem host nor an XEmbed tray is running, so Kelvane "
        "shows its panel as a window. Closing the window quits Kelvane.");
    if (xdgCurrentDesktop.contains(QLatin1String("GNOME"), Qt::CaseInsensitive))
        text += QStringLiteral(
            " GNOME shows tray items with the AppIndicator extension (package gnome-shell-extension-appindicator, "
            "extension ubuntu-appindicators@ubuntu.com).");
    return text;
}

void NoTrayFallback::showTitle() {
    // The pinned readings, which no tray shows.
    const QString title = title_.trimmed();
    popover_.window()->setTitle(title.isEmpty() ? QStringLiteral("Kelvane")
                                                : QStringLiteral("%1 \u2014 Kelvane").arg(title));
}

void NoTrayFallback::check() {
    const bool hosted = item_.isHosted();
    if (hosted) {
        unhosted_.invalidate();
        if (active_) {
            // A tray came: the panel goes back under it.
            active_ = false;
            popover_.window()->setTitle(QStringLiteral("Kelvane"));
            popover_.setStandalone(false);
        }
    } else if (!unhosted_.isValid()) {
        // The tray went: the same grace as at start, for a tray that is only restarting.
        unhosted_.start();
    } else if (!active_ && unhosted_.elapsed() >= grace_ - 50) {
        active_ = true;
        const QString text = message(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
        std::fprintf(stderr, "Kelvane: %s\n", text.toLocal8Bit().constData());
        notify(text);
        showTitle();
        popover_.setStandalone(true);
        if (show_) show_();
    }
    // Watched for as long as the application runs, in both directions: the item tells when a
    // tray comes or goes (a StatusNotifierItem host's watcher on the bus, an XEmbed tray's
    // selection owner), and only the grace is timed. Where it cannot tell, it is looked at.
    if (!hosted && !active_) timer_.start(std::max(0, grace_ - static_cast<int>(unhosted_.elapsed())));
    else if (!item_.tellsHostChanges()) timer_.start(hosted ? kHostedLook : kUnhostedLook);
    else timer_.stop();
}

}  // namespace kelvane
