// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A watcher and a host of our own on the test's private session bus.

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <QVariantList>

namespace kelvane::test {

// org.kde.StatusNotifierWatcher on a connection of its own, so that stopping it
// drops the name exactly as a panel that quits does.
class TestWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    explicit TestWatcher(QObject* parent = nullptr);
    ~TestWatcher() override;

    bool start();
    void stop();
    bool running() const { return running_; }

    struct Registration {
        QString service;  // as the item passed it
        QString sender;   // the unique name that called
    };
    QList<Registration> registrations;
    // Calls to refuse with an error before accepting, as a watcher that is not ready yet.
    int rejectCalls = 0;
    QStringList registeredItems() const;

    // false: refused (see rejectCalls)
    bool registerItem(const QString& service);

private:
    QString connectionName_;
    bool running_ = false;
    static int generation_;
};

// Calls over a separate connection without blocking the event loop, since the
// item answers from this very thread.
QDBusMessage callAndWait(const QDBusConnection& connection, const QDBusMessage& call, int timeoutMs = 5000);
QDBusMessage callMethod(const QDBusConnection& connection, const QString& service, const QString& path,
                        const QString& interface, const QString& method, const QVariantList& args = {});
QVariant getProperty(const QDBusConnection& connection, const QString& service, const QString& path,
                     const QString& interface, const QString& name);
QString introspect(const QDBusConnection& connection, const QString& service, const QString& path);

}  // namespace kelvane::test
