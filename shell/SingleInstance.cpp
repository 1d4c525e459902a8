// SPDX-License-Identifier: GPL-3.0-or-later
#include "SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QThread>

namespace kelvane {

namespace {

const QString kService = QStringLiteral("io.kelvane.Kelvane");
const QString kPath = QStringLiteral("/io/kelvane/Kelvane");

}  // namespace

SingleInstance::Claim SingleInstance::claim() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) return Claim::noBus;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        kService, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) return Claim::noBus;
    return reply.value() == QDBusConnectionInterface::ServiceRegistered ? Claim::first : Claim::another;
}

QString SingleInstance::askToShowPanel() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("ShowPanel"));
    // The first may have taken the name a moment before it answers at its path.
    const QDeadlineTimer deadline(5000);
    QDBusMessage reply;
    do {
        reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage) return {};
        QThread::msleep(100);
    } while (!deadline.hasExpired() && reply.errorName() != QStringLiteral("org.freedesktop.DBus.Error.NoReply"));
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

SingleInstance::SingleInstance(std::function<void()> showPanel, QObject* parent)
    : QObject(parent), showPanel_(std::move(showPanel)) {
    QDBusConnection::sessionBus().registerObject(kPath, this, QDBusConnection::ExportScriptableSlots);
}

void SingleInstance::ShowPanel() {
    if (showPanel_) showPanel_();
}

}  // namespace kelvane
