#include "shell/NoTrayFallback.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

#include <cstdio>

#include "shell/PopoverWindow.h"
#include "shell/StatusItem.h"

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
    : QObject(parent), item_(item), popover_(popover), show_(std::move(show)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &NoTrayFallback::check);
    timer_.start(graceMilliseconds);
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

void NoTrayFallback::check() {
    const bool hosted = item_.isHosted();
    if (!active_ && !hosted) {
        active_ = true;
        const QString text = message(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
        std::fprintf(stderr, "Kelvane: %s\n", text.toLocal8Bit().constData());
        notify(text);
        popover_.setStandalone(true);
        if (show_) show_();
    } else if (active_ && hosted) {
        // A tray came: the panel goes back under it.
        active_ = false;
        popover_.setStandalone(false);
        return;
    }
    if (active_) timer_.start(1000);
}

}  // namespace kelvane
