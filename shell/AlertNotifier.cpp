// SPDX-License-Identifier: GPL-3.0-or-later
#include "AlertNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QStringList>

namespace kelvane {

AlertNotifier::AlertNotifier(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(std::move(connection)) {}

bool AlertNotifier::bodyIsMarkup() {
    if (!bodyMarkup_) {
        const QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
        const QDBusMessage reply = connection_.call(ask, QDBus::Block, 1000);
        if (reply.type() != QDBusMessage::ReplyMessage) return true;  // unknown: escaping is the safe side
        bodyMarkup_ = reply.arguments().value(0).toStringList().contains(QStringLiteral("body-markup"));
    }
    return *bodyMarkup_;
}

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
    // The body names sensors by their labels (sensors.conf, drivers): plain text. A server that
    // reads markup in bodies gets it escaped; the summary is plain text for every server.
    QString body = alert.value(QStringLiteral("body")).toString();
    if (bodyIsMarkup()) body = body.toHtmlEscaped();
    call << QStringLiteral("Kelvane") << uint(0) << QStringLiteral("dialog-warning")
         << alert.value(QStringLiteral("summary")).toString() << body << QStringList() << hints << int(-1);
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
