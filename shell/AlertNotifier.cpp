#include "AlertNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QStringList>

namespace kelvane {

AlertNotifier::AlertNotifier(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(std::move(connection)) {}

void AlertNotifier::notify(const QVariantMap& alert) {
    if (!connection_.isConnected()) {
        emit delivered(0, QStringLiteral("no session bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(2)));  // critical: it stays until read
    hints.insert(QStringLiteral("category"), QStringLiteral("device"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("io.kelvane.Kelvane"));
    call << QStringLiteral("Kelvane") << uint(0) << QStringLiteral("dialog-warning")
         << alert.value(QStringLiteral("summary")).toString() << alert.value(QStringLiteral("body")).toString()
         << QStringList() << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<uint> reply = *finished;
        if (reply.isError()) {
            emit delivered(0, reply.error().message());
        } else {
            emit delivered(reply.value(), QString());
        }
    });
}

}  // namespace kelvane
