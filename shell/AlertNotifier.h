// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

#include <optional>

namespace kelvane {

// Sends each alert that fires to the desktop's notification service
// (org.freedesktop.Notifications), without waiting for its answer. Without a
// service on the bus the alert still shows in the tray item.
class AlertNotifier : public QObject {
    Q_OBJECT
public:
    explicit AlertNotifier(QDBusConnection connection = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // What the store's kelvaneAlertFired carries: "key", "summary", "body".
    void notify(const QVariantMap& alert);

signals:
    // The service answered: its id for the notification, or 0 and the error.
    void delivered(uint id, const QString& error);

private:
    bool bodyIsMarkup();

    QDBusConnection connection_;
    std::optional<bool> bodyMarkup_;
};

}  // namespace kelvane
